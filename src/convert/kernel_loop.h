// SPDX-License-Identifier: Apache-2.0
// The loop every vector kernel shares. Each instruction-set file passes
// block types from its own anonymous namespace, so every instantiation here
// has internal linkage: the code compiled for one target can never be
// linked in place of another's.
//
// V is a block type, made once per run from the kernel's window argument
// (from nothing for the fixed rules): it provides kLanes and
// operator()(const T*, uint8_t*), which converts kLanes elements. Nothing
// outside [0, n) is read or written: a run of at least kLanes ends with one
// block flush with its end, which overlaps the block before it (those bytes
// are written twice, with the same values, by the same thread); a shorter
// run goes through small buffers on the stack.
#ifndef LUMBYTE_SRC_CONVERT_KERNEL_LOOP_H_
#define LUMBYTE_SRC_CONVERT_KERNEL_LOOP_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "affine_form.h"
#include "conversions.h"
#include "window.h"

namespace lumbyte {

using IntegerWindowKernel = KernelT<unsigned short, IntegerWindow>;

template <typename V, typename T, typename... Window>
void RunBlocks(const T* source, std::uint8_t* destination, std::size_t n,
               const Window&... window) {
  const V block{window...};
  if (n >= V::kLanes) {
    std::size_t i = 0;
    for (; i + V::kLanes <= n; i += V::kLanes) {
      block(source + i, destination + i);
    }
    if (i < n) block(source + n - V::kLanes, destination + n - V::kLanes);
    return;
  }
  if (n == 0) return;
  T in[V::kLanes] = {};
  std::uint8_t out[V::kLanes];
  std::memcpy(in, source, n * sizeof(T));
  block(in, out);
  std::memcpy(destination, out, n);
}

// The rule of an integer window, one element at a time, for windows whose
// affine form the set-up refused (see window.h). Compiled with the portable
// kernels only, like every function outside the anonymous namespaces.
void RunSteps(const unsigned short* source, std::uint8_t* destination,
              std::size_t n, const IntegerWindow& window);

// An integer window's block type comes in 24 forms, each with only the
// steps the window needs: Forms::Form<kFlip, kClamp, kHigh, kShift> maps
// the bits with `flip` only if kFlip, clamps t to the span only if kClamp,
// adds b's high word only if kHigh, and shifts t left (kShiftT), the
// result right (kShiftResult) or neither (affine_form.h). Forms is a type
// of the instruction-set file's anonymous namespace, like the block types,
// so that these instantiations are that file's own. The steps left out
// change nothing: flip and b's high word are then 0, and the set-up leaves
// the clamp out only where the words cannot wrap for any larger t.
template <typename Forms, int kForm>
constexpr IntegerWindowKernel kFormKernel =
    &RunBlocks<typename Forms::template Form<(kForm & 1) != 0, (kForm & 2) != 0, (kForm & 4) != 0,
                                             Shift(kForm >> 3)>,
               unsigned short, IntegerWindow>;

template <typename Forms, int... kForm>
constexpr std::array<IntegerWindowKernel, sizeof...(kForm)> FormKernels(
    std::integer_sequence<int, kForm...>) {
  return {kFormKernel<Forms, kForm>...};
}

// The form of the window's affine form that a kernel runs.
inline int FormOf(const IntegerWindow& w) {
  const int shift = w.t_shift != 0 ? kShiftT : w.r_shift != 0 ? kShiftResult : kNoShift;
  return (w.flip != 0) + 2 * w.clamp + 4 * (w.b_high != 0) + 8 * shift;
}

template <typename Forms>
void RunIntegerWindow(const unsigned short* source, std::uint8_t* destination,
                      std::size_t n, const IntegerWindow& window) {
  if (!window.affine) {
    RunSteps(source, destination, n, window);
    return;
  }
  static constexpr std::array<IntegerWindowKernel, 24> kForms =
      FormKernels<Forms>(std::make_integer_sequence<int, 24>());
  kForms[FormOf(window)](source, destination, n, window);
}

// A set's kernel for a conversion from a block type V of its file:
// Use<Real32Block>(set.real32).
template <typename V, typename T, typename... Params>
constexpr void Use(void (*&kernel)(const T*, std::uint8_t*, std::size_t, const Params&...)) {
  kernel = &RunBlocks<V, T, Params...>;
}

// A set's integer-window kernel from its Forms.
template <typename Forms>
constexpr void UseForms(IntegerWindowKernel& kernel) {
  kernel = &RunIntegerWindow<Forms>;
}

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_KERNEL_LOOP_H_
