// SPDX-License-Identifier: Apache-2.0
// Windows: the per-call constants of a conversion through [low, high], made
// once per call and then read by every kernel.
//
// Float sources keep the float rules, with lo subtracted first and the scale
// a per-call constant.
//
// Integer sources: the byte of x is 255 (x - low) / (high - low) rounded
// half up and clamped, a step function of x with at most 255 steps. The
// window records where each step lies, exactly (see window.cpp), and that
// is the rule: the byte of x is the number of steps at or below it. The
// kernels compute it with an affine form in 16-bit lanes instead, which the
// set-up checks against every step and uses only where it gives every byte.
#ifndef LUMBYTE_SRC_CONVERT_WINDOW_H_
#define LUMBYTE_SRC_CONVERT_WINDOW_H_

#include <cstdint>

namespace lumbyte {

// Why a window is invalid; the values are the header's return codes.
enum class WindowFault {
  kNone = 0,
  kBoundNotFinite = 1,   // low or high NaN or infinite
  kEqualBounds = 2,      // low == high (-0 and +0 too)
  kScaleOutOfRange = 3,  // float sources: the scale zero or not finite in P
};

// Whether low and high make a window (both finite, and low != high), or
// why not. Reads the bits only, so no value raises a floating-point
// exception.
WindowFault CheckBounds(double low, double high);
inline bool IsWindow(double low, double high) {
  return CheckBounds(low, high) == WindowFault::kNone;
}

// lo = low and scale = 255 / (high - low) (in binary64), each rounded to P.
template <typename P>
struct FloatWindowT {
  P lo;
  P scale;
};

// The float window's constants for the bounds of IsWindow; false when the
// scale is zero or not finite in P. Needs the default floating-point
// environment (see fp_env.h).
template <typename P>
bool MakeFloatWindow(double low, double high, FloatWindowT<P>* window);

// The two 16-bit sources, each an ordered range of integers.
enum class IntegerSource { kUint16, kInt16 };

// An integer window over the element's 16 bits. A kernel first maps the
// bits to u = bits ^ flip, which puts the elements in the order in which
// their bytes ascend (x for uint16, x + 32768 for int16, reversed for an
// inverted window), then to t = min(u - start, span), 0 below start. Every
// byte is then a function of t in [0, span]: below start the byte is 0 (or
// the window starts below the source's range), above start + span it is
// 255 (or the window ends above the range).
struct IntegerWindow {
  std::uint16_t flip;
  std::uint16_t start;
  std::uint16_t span;

  // The rule: the byte of t is the number of k in 1..255 with
  // steps[k] <= t (steps ascend; steps[0] is unused).
  std::uint32_t steps[256];

  // The affine form, used where `affine` is set: the set-up has checked it
  // against every step, and it is non-decreasing in t, so it gives every
  // byte. It is floor((a t' + b) / 2^(32 + r_shift)) with t' = t << t_shift,
  // a = a1 * 2^16 + a0 and b = b_high * 2^32 + b_middle * 2^17, computed in
  // 16-bit words (affine_form.h) up to their roundings, under 2^-13 of a
  // byte: one SSE2 16-bit lane instruction per step.
  bool affine;
  // What the kernels may leave out: t needs the clamp to the span unless
  // the form, non-decreasing, stays in its words for every larger t too;
  // t_shift and r_shift are never both non-zero.
  bool clamp;
  std::uint16_t a0, a1;
  std::uint16_t b_middle;  // below 2^15
  std::uint16_t b_high;    // an int16 where the form goes below 0
  int t_shift, r_shift;
};

// The window (low, high), valid by IsWindow, for the source's integers.
// Needs the default floating-point environment.
void MakeIntegerWindow(double low, double high, IntegerSource source,
                       IntegerWindow* window);

// t for the bits of one element.
inline std::uint16_t WindowOffset(std::uint16_t bits, const IntegerWindow& w) {
  const auto u = static_cast<std::uint16_t>(bits ^ w.flip);
  const auto t = static_cast<std::uint16_t>(u > w.start ? u - w.start : 0);
  return t < w.span ? t : w.span;
}

// The rule's byte of t, by binary search over the steps.
inline std::uint8_t StepByte(std::uint16_t t, const IntegerWindow& w) {
  unsigned k = 0;
  for (unsigned half = 128; half != 0; half >>= 1) {
    if (w.steps[k + half] <= t) k += half;
  }
  return static_cast<std::uint8_t>(k);
}

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_WINDOW_H_
