// SPDX-License-Identifier: Apache-2.0
// The list of conversions: one row each. The kernel table's fields, the
// choice among sets (ChooseKernels) and the tests that walk every
// conversion (ForEachConversion: the choice's tables, each set's own
// kernels) are made from it. A row names
//   the conversion   the field of KernelSet, and the tests' label;
//   Source           the element type its kernels read (float16 sources
//                    are their bits, unsigned short);
//   Params           the per-call constants its kernels take, or NoWindow
//                    for none.
// A kernel set names only the kernels it has. What else a new source type
// touches (its exports, rules, tests) is docs/adding-a-source-type.md.
#ifndef LUMBYTE_SRC_CONVERT_CONVERSIONS_H_
#define LUMBYTE_SRC_CONVERT_CONVERSIONS_H_

#include <cstddef>
#include <cstdint>

#include "curve.h"
#include "window.h"

#define LUMBYTE_CONVERSIONS(X)                          \
  X(real32, float, NoWindow)                            \
  X(real64, double, NoWindow)                           \
  X(uint16, unsigned short, NoWindow)                   \
  X(int16, short, NoWindow)                             \
  X(real16, unsigned short, NoWindow)                   \
  X(real32_window, float, FloatWindowT<float>)          \
  X(real64_window, double, FloatWindowT<double>)        \
  X(integer_window, unsigned short, IntegerWindow)      \
  X(real16_window, unsigned short, FloatWindowT<float>) \
  X(real32_curve, float, CurveData)                     \
  X(real64_curve, double, CurveData)                    \
  X(table16_curve, unsigned short, CurveData)

namespace lumbyte {

// The constants of a conversion that has none.
struct NoWindow {};

// A kernel converts the n elements at source into the n bytes at
// destination, bit for bit by its conversion's rule.
template <typename Source, typename Params>
struct KernelType {
  using type = void (*)(const Source*, std::uint8_t*, std::size_t, const Params&);
};
template <typename Source>
struct KernelType<Source, NoWindow> {
  using type = void (*)(const Source*, std::uint8_t*, std::size_t);
};
template <typename Source, typename Params>
using KernelT = typename KernelType<Source, Params>::type;

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_CONVERSIONS_H_
