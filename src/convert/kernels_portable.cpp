// SPDX-License-Identifier: Apache-2.0
// The scalar rules, one element at a time: the reference loop, and the
// kernel everywhere no vector set applies. It has every conversion.
#include "affine_form.h"
#include "curve.h"
#include "element_rules.h"
#include "kernel_loop.h"
#include "kernels.h"
#include "window.h"

namespace lumbyte {
namespace {

// Rule is an element rule of element_rules.h: Source, Params, and a static
// Byte(x, params).
template <typename Rule>
void Portable(const typename Rule::Source* source, std::uint8_t* destination, std::size_t n) {
  for (std::size_t i = 0; i != n; ++i) destination[i] = Rule::Byte(source[i]);
}

template <typename Rule>
void PortableWindow(const typename Rule::Source* source, std::uint8_t* destination,
                    std::size_t n, const typename Rule::Params& window) {
  const typename Rule::Params w = window;  // no reload after each byte stored
  for (std::size_t i = 0; i != n; ++i) destination[i] = Rule::Byte(source[i], w);
}

constexpr KernelSet PortableKernels() {
  KernelSet set{"portable", Needs::kNothing};
  set.real32 = Portable<FixedRule<float>>;
  set.real64 = Portable<FixedRule<double>>;
  set.uint16 = Portable<FixedRule<unsigned short>>;
  set.int16 = Portable<FixedRule<short>>;
  set.real16 = Portable<Real16Rule>;
  set.real32_window = PortableWindow<WindowRule<float>>;
  set.real64_window = PortableWindow<WindowRule<double>>;
  // The affine form where the set-up took it (a compiler can vectorise
  // it), else the steps.
  UseForms<ScalarForms>(set.integer_window);
  set.real16_window = PortableWindow<Real16WindowRule>;
  // The curves: a byte per pattern for the 16-bit sources, the steps and
  // their buckets for the float ones (curve.h).
  set.real32_curve = CurveReal32;
  set.real64_curve = CurveReal64;
  set.table16_curve = CurveTable16;
  return set;
}

}  // namespace

void RunSteps(const unsigned short* source, std::uint8_t* destination,
              std::size_t n, const IntegerWindow& window) {
  const IntegerWindow w = window;
  for (std::size_t i = 0; i != n; ++i) {
    destination[i] = StepByte(WindowOffset(source[i], w), w);
  }
}

extern const KernelSet kPortableKernels = PortableKernels();

}  // namespace lumbyte
