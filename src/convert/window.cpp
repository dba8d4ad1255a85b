// SPDX-License-Identifier: Apache-2.0
// The per-call set-up of windows.
//
// Integer windows. Let y be the element in the order its bytes ascend (x,
// or -x for an inverted window, whose bounds are then negated too) and
// low < high the bounds in that order. y gives a byte of at least k exactly
// when 255 (y - low) / (high - low) >= k - 1/2, that is when
//   510 y >= S_k = (511 - 2k) low + (2k - 1) high,
// so step k is at ceil(S_k / 510). low and high are binary64 values,
// integers times powers of two, so S_k is worked out exactly: in 64-bit
// integers for bounds that are multiples of 2^-16 below 2^36; else in
// 128-bit integers when the last places of the bounds' significands are at
// most 62 places apart; otherwise the term of the bound with the lower last
// place is smaller than the other term's last place, and only its sign
// counts.
#include "window.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "affine_form.h"
#include "fp_mode.h"
#include "kernel_loop.h"

namespace lumbyte {
namespace {

std::uint64_t BitsOf(double x) {
  std::uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

bool IsFinite(double x) { return ((BitsOf(x) >> 52) & 0x7FF) != 0x7FF; }

// x = m * 2^e with an integer |m| < 2^53; m = 0 for x = 0.
struct Dyadic {
  std::int64_t m;
  int e;
};

Dyadic Split(double x) {
  if (x == 0) return {0, 0};
  int exponent = 0;
  const double fraction = std::frexp(x, &exponent);  // exact, as is ldexp
  return {static_cast<std::int64_t>(std::ldexp(fraction, 53)), exponent - 53};
}

// Two's complement 128-bit integers, as far as the steps need them.
struct Wide {
  std::uint64_t low, high;
};

Wide Widen(std::int64_t v, int shift) {  // v * 2^shift, 0 <= shift < 64
  const auto u = static_cast<std::uint64_t>(v);
  const std::uint64_t sign = v < 0 ? ~std::uint64_t{0} : 0;
  if (shift == 0) return {u, sign};
  return {u << shift, (sign << shift) | (u >> (64 - shift))};
}

Wide Add(Wide a, Wide b) {
  const std::uint64_t low = a.low + b.low;
  return {low, a.high + b.high + (low < a.low)};
}

bool IsNegative(Wide a) { return (a.high >> 63) != 0; }

// Beyond +-kFar the steps lie far outside every 16-bit range.
constexpr std::int64_t kFar = std::int64_t{1} << 40;

// floor(S) for a real S, clamped to [-kFar, kFar], and whether S is not an
// integer.
struct Floor {
  std::int64_t value;
  bool fraction;
};

// S = n * 2^e.
Floor FloorOf(Wide n, int e) {
  const bool negative = IsNegative(n);
  if (n.low == 0 && n.high == 0) return {0, false};
  const std::uint64_t sign = negative ? ~std::uint64_t{0} : 0;
  if (e >= 0) {  // an integer, and a non-zero one
    const bool small = e <= 40 && n.high == sign &&
                       (n.low ^ sign) < (std::uint64_t{1} << (40 - e));
    if (!small) return {negative ? -kFar : kFar, false};
    return {static_cast<std::int64_t>(n.low) * (std::int64_t{1} << e), false};
  }
  const int shift = -e;
  if (shift >= 128) return {negative ? -1 : 0, true};
  // The dropped bits, and n >> shift (arithmetic).
  bool fraction;
  Wide q;
  if (shift >= 64) {
    fraction = n.low != 0 || (n.high & ((std::uint64_t{1} << (shift - 64)) - 1)) != 0;
    q = {shift == 64 ? n.high : (n.high >> (shift - 64)) | (sign << (128 - shift)), sign};
  } else {
    fraction = (n.low & ((std::uint64_t{1} << shift) - 1)) != 0;
    q = {(n.low >> shift) | (n.high << (64 - shift)),
         (n.high >> shift) | (sign << (64 - shift))};
  }
  if (q.high != sign || (q.low ^ sign) >= static_cast<std::uint64_t>(kFar)) {
    return {negative ? -kFar : kFar, fraction};
  }
  return {static_cast<std::int64_t>(q.low), fraction};
}

std::int64_t FloorDiv510(std::int64_t v) { return v >= 0 ? v / 510 : -((-v + 509) / 510); }
std::int64_t CeilDiv510(std::int64_t v) { return -FloorDiv510(-v); }

std::int64_t Clamp(std::int64_t v, std::int64_t first, std::int64_t last) {
  return v < first ? first : v > last ? last : v;
}

// low and high times 2^scale as integers, for the smallest scale <= 16 that
// makes them integers, if their magnitudes stay below 2^36: then every S_k
// times 2^scale is an integer below 2^61 in magnitude.
bool SmallIntegers(double low, double high, int* scale, std::int64_t* l, std::int64_t* h) {
  if (!(std::fabs(low) < 0x1p36 && std::fabs(high) < 0x1p36)) return false;
  for (int s = 0; s <= 16; ++s) {
    const double ls = std::ldexp(low, s), hs = std::ldexp(high, s);  // exact
    if (ls == std::floor(ls) && hs == std::floor(hs)) {
      *scale = s;
      *l = static_cast<std::int64_t>(ls);
      *h = static_cast<std::int64_t>(hs);
      return true;
    }
  }
  return false;
}

// The steps of such windows: ceil(S_k / 510) = ceil(N_k / m) for the
// integers N_k = S_k 2^scale and m = 510 * 2^scale, with the quotient and
// remainder carried from each k to the next.
void SmallSteps(int scale, std::int64_t l, std::int64_t h, std::int64_t first,
                std::int64_t last, std::int64_t steps[256]) {
  const std::int64_t m = std::int64_t{510} << scale;
  const std::int64_t n1 = 509 * l + h, delta = 2 * (h - l);  // delta > 0
  std::int64_t q = n1 >= 0 ? n1 / m : -((-n1 + m - 1) / m);
  std::int64_t r = n1 - q * m;
  const std::int64_t dq = delta / m, dr = delta % m;
  for (int k = 1; k <= 255; ++k) {
    steps[k] = Clamp(q + (r != 0), first, last + 1);
    r += dr;
    q += dq;
    if (r >= m) {
      r -= m;
      ++q;
    }
  }
}

// Step k = 1..255 of the window low < high over the integers [first,
// last], clamped to [first, last + 1], into steps[k].
void Steps(double low, double high, std::int64_t first, std::int64_t last,
           std::int64_t steps[256]) {
  int scale = 0;
  std::int64_t small_low = 0, small_high = 0;
  if (SmallIntegers(low, high, &scale, &small_low, &small_high)) {
    SmallSteps(scale, small_low, small_high, first, last, steps);
    return;
  }
  const Dyadic l = Split(low), h = Split(high);
  // The last place of the bounds' significands that is lower sets the
  // scale 2^e of the 128-bit sums.
  const bool one_scale = l.m == 0 || h.m == 0 || (l.e > h.e ? l.e - h.e : h.e - l.e) <= 62;
  const int e = l.m == 0 ? h.e : h.m == 0 ? l.e : (l.e < h.e ? l.e : h.e);
  for (int k = 1; k <= 255; ++k) {
    const std::int64_t a = 511 - 2 * k, b = 2 * k - 1;
    Floor s;
    if (one_scale) {
      const Wide terms = Add(Widen(a * l.m, l.m == 0 ? 0 : l.e - e),
                             Widen(b * h.m, h.m == 0 ? 0 : h.e - e));
      s = FloorOf(terms, e);
    } else {
      // The term of the bound with the lower last place is below the other
      // term's last place: it only moves S off a multiple of it, up or
      // down.
      const bool low_is_small = l.e < h.e;
      const Dyadic big = low_is_small ? h : l;
      const std::int64_t weight = low_is_small ? b : a;
      const bool small_negative = (low_is_small ? l.m : h.m) < 0;
      s = FloorOf(Widen(weight * big.m, 0), big.e);
      if (!s.fraction && small_negative) s.value -= 1;
      s.fraction = true;
    }
    // ceil(S / 510): with a fraction, S lies strictly between floor(S) and
    // floor(S) + 1, and no multiple of 510 does.
    steps[k] = Clamp(s.fraction ? FloorDiv510(s.value) + 1 : CeilDiv510(s.value), first, last + 1);
  }
}

// Whether the affine form gives every byte: it is non-decreasing in t, so
// it does when, at every step k, it gives less than k just below the step
// and k or more at it. Checked with the scalar instantiation of the form
// that the kernels run (affine_form.h; every instruction set computes the
// same words), at the 255 points below the steps and the 255 at them;
// where a step has no point below it (step 0) or at it (past the span),
// the point is t = 0 or the span and its check is one that always holds.
bool GivesEveryByte(IntegerWindow* w) {
  std::uint16_t bits[2 * 255];
  std::uint16_t below_limit[255], at_least[255];  // below: byte < limit; at: byte >= least
  for (unsigned k = 1; k <= 255; ++k) {
    const std::uint32_t step = w->steps[k];
    const std::uint32_t below = step == 0 ? 0 : step - 1, at = step > w->span ? w->span : step;
    bits[k - 1] = static_cast<std::uint16_t>((w->start + below) ^ w->flip);
    bits[k + 254] = static_cast<std::uint16_t>((w->start + at) ^ w->flip);
    below_limit[k - 1] = static_cast<std::uint16_t>(step == 0 ? 256 : k);
    at_least[k - 1] = static_cast<std::uint16_t>(step > w->span ? 0 : k);
  }
  std::uint8_t bytes[2 * 255];
  w->affine = true;
  RunIntegerWindow<ScalarForms>(bits, bytes, 2 * 255, *w);
  bool wrong = false;
  for (unsigned i = 0; i < 255; ++i) {
    wrong |= bytes[i] >= below_limit[i];
    wrong |= bytes[i + 255] < at_least[i];
  }
  w->affine = !wrong;
  return w->affine;
}

// One affine form, from binary64 values of the slope c and of b, the real
// value (plus 1/2) at t = 0, with the given shifts; whether it gives every
// byte. The check above is what makes a form right; the margins only make
// the first try likely to pass. With k = 32 + r_shift, in units of 2^-k
// of the form's value (so 2^16 units are one unit of its 16-bit words):
// - The words give floor((a t' + B + e) / 2^k) with e in (-2^16, 3 * 2^16]:
//   hi0 drops a fraction of one word unit (-2^16), and the two averages
//   round up by at most 3/4 of 2^14 word units, four of which make one
//   (+3 * 2^16).
// - a = ceil(c 2^(k - t_shift)) + 1: the slope never below c, whose
//   binary64 error, under 2^-21 here (a < 2^32), the + 1 covers.
// - b in units of 2^17: ceil(b 2^(k - 17) + 0.5 + 0.01). The + 0.5 is 2^16
//   units, which covers e's lower end, so the form never lies below the
//   real line, where a tie would go down; the + 0.01 covers b's binary64
//   error, under 2^-20 units of 2^17 (with a span, |b| < 2^9, so its terms
//   are below 2^9 and their rounding is 2^-44 at most, times 2^(k - 17)
//   <= 2^23).
// - Above the line by at most 2 (a), 1.51 * 2 (b) and 3 (e), about 8 units
//   of 2^16: a window with a near miss within that may still pass with b
//   lowered, one unit of 2^17 at a time; `lowered <= 4` lowers by all of
//   that excess, beyond which the form would lie below the line.
// - |b_units| < 9.0e15, below 2^53: b_units is then a binary64 integer, and
//   its conversion to int64 is exact.
bool TryAffine(double c, double b, int t_shift, int r_shift, IntegerWindow* w) {
  const double a = std::ceil(std::ldexp(c, 32 + r_shift - t_shift)) + 1;
  if (!(a < 0x1p32)) return false;
  // b in units of 2^17 of the form, after the words' rounding (-2^16 at
  // most) and a little for the binary64 errors of c and b.
  const double b_units = std::ceil(std::ldexp(b, 32 + r_shift - 17) + 0.5 + 0.01);
  if (!(std::fabs(b_units) < 9.0e15)) return false;
  const auto ua = static_cast<std::uint64_t>(a);
  w->a0 = static_cast<std::uint16_t>(ua & 0xFFFF);
  w->a1 = static_cast<std::uint16_t>(ua >> 16);
  w->t_shift = t_shift;
  w->r_shift = r_shift;
  const auto top_product = [ua, t_shift](std::uint64_t t) {
    return static_cast<std::int64_t>((ua * (t << t_shift)) >> 32);
  };
  // The largest t a kernel can make from u - start without the clamp.
  const std::uint64_t unclamped = 65535u - w->start;
  for (std::int64_t lowered = 0; lowered <= 4; ++lowered) {
    const std::int64_t b17 = static_cast<std::int64_t>(b_units) - lowered;
    const std::int64_t b_high = b17 >= 0 ? b17 >> 15 : -((-b17 + 32767) >> 15);
    // The words must hold the form's whole range without wrapping: as an
    // unsigned value where it is shifted, as a signed one where it is not.
    const auto fits = [&](std::uint64_t t) {
      const std::int64_t top = top_product(t) + b_high + 2;
      return (t << t_shift) <= 0xFFFF && (r_shift > 0 ? b_high >= 0 && top <= 0xFFFF
                                                      : b_high >= -32768 && top <= 32767);
    };
    if (!fits(w->span)) continue;
    w->clamp = !fits(unclamped);
    w->b_middle = static_cast<std::uint16_t>(b17 - b_high * 32768);
    w->b_high = static_cast<std::uint16_t>(b_high);
    if (GivesEveryByte(w)) return true;
  }
  return false;
}

// The shifts that keep a below 2^32 with the most precision: the result
// shifted right for a window wider than 510 codes, t shifted left for one
// narrower than 255. A wide window tries no shift first: with b's high
// word then 0 as well, the kernels leave out two steps, and the form is
// precise enough for most windows up to a few thousand codes wide.
void FitAffine(double c, double b, IntegerWindow* w) {
  int t_shift = 0, r_shift = 0;
  while (r_shift < 8 && std::ldexp(c, r_shift + 1) < 1) ++r_shift;
  while (t_shift < 15 && std::ldexp(c, -t_shift) >= 1) ++t_shift;
  if (std::ceil(std::ldexp(c, 32 + r_shift - t_shift)) + 1 >= 0x1p32) {
    if (r_shift > 0) {
      --r_shift;
    } else {
      ++t_shift;
    }
  }
  if (r_shift > 0 && TryAffine(c, b, 0, 0, w)) return;
  if (TryAffine(c, b, t_shift, r_shift, w)) return;
  w->affine = false;
}

}  // namespace

// Even a comparison traps, where the host unmasks the denormal-operand
// exception; equal values have equal bits, but for +0 and -0.
WindowFault CheckBounds(double low, double high) {
  const std::uint64_t l = BitsOf(low), h = BitsOf(high), magnitude = ~std::uint64_t{0} >> 1;
  if (!IsFinite(low) || !IsFinite(high)) return WindowFault::kBoundNotFinite;
  if (l == h || ((l | h) & magnitude) == 0) return WindowFault::kEqualBounds;
  return WindowFault::kNone;
}

template <typename P>
bool MakeFloatWindow(double low, double high, FloatWindowT<P>* window) {
  const P scale = static_cast<P>(255.0 / (high - low));
  if (scale == 0 || !IsFinite(scale)) return false;
  window->lo = static_cast<P>(low);
  window->scale = scale;
  return true;
}

template bool MakeFloatWindow<float>(double, double, FloatWindowT<float>*);
template bool MakeFloatWindow<double>(double, double, FloatWindowT<double>*);

void MakeIntegerWindow(double low, double high, IntegerSource source,
                       IntegerWindow* window) {
  IntegerWindow& w = *window;
  const bool inverted = high < low;
  // u = y + offset for y = x or -x: the source's range becomes 0..65535.
  const bool int16 = source == IntegerSource::kInt16;
  const std::int64_t offset = int16 ? (inverted ? 32767 : 32768) : (inverted ? 65535 : 0);
  w.flip = static_cast<std::uint16_t>(int16 ? (inverted ? 0x7FFF : 0x8000) : (inverted ? 0xFFFF : 0));
  const double lo = inverted ? -low : low, hi = inverted ? -high : high;

  std::int64_t steps[256];
  Steps(lo, hi, -offset, 65535 - offset, steps);
  // From y to t = u - start: start just below step 1, or 0.
  const std::int64_t first = steps[1] + offset;  // 0 .. 65536
  const std::int64_t start = first > 0 ? first - 1 : 0;
  const std::int64_t end = steps[255] + offset < 65535 ? steps[255] + offset : 65535;
  w.start = static_cast<std::uint16_t>(start > 65535 ? 65535 : start);
  w.span = static_cast<std::uint16_t>(end > start ? end - start : 0);
  w.steps[0] = 0;
  for (int k = 1; k <= 255; ++k) {
    const std::int64_t t = steps[k] + offset - w.start;
    w.steps[k] = static_cast<std::uint32_t>(t > w.span + 1 ? w.span + 1 : t);
  }

  if (w.span == 0) {  // one byte for every element
    w.affine = true;
    w.clamp = false;
    w.a0 = w.a1 = w.b_middle = 0;
    w.b_high = StepByte(0, w);
    w.t_shift = w.r_shift = 0;
    return;
  }
  const double d = hi - lo;
  const double c = 255 / d;
  const double b = 255 * ((static_cast<double>(w.start) - static_cast<double>(offset)) - lo) / d + 0.5;
  FitAffine(c, b, &w);
}

}  // namespace lumbyte
