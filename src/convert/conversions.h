// SPDX-License-Identifier: Apache-2.0
// The list of conversions: one row each, and everything that lists them
// (the kernel table and its fields, the choice among sets, the tests'
// tables) is made from it. A row names
//   the conversion   the field of KernelSet, and the tests' label;
//   Source           the element type its kernels read (float16 sources
//                    are their bits, unsigned short);
//   Params           the per-call constants its kernels take, or NoWindow
//                    for none.
// Adding a conversion is one row here and its portable kernel; a kernel
// set names only the kernels it has.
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
