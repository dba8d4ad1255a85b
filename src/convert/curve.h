// SPDX-License-Identifier: Apache-2.0
// Transfer curves: a window followed by a curve f, rounded exactly.
//
// For a source value x, t = (x - low) / (high - low) clamped to [0, 1], and
// the byte is the integer nearest to 255 f(t), ties up. Each f is continuous
// and increasing from f(0) = 0 to f(1) = 1, so byte >= k exactly when
// t >= tau_k = f^-1((2k - 1) / 510): the byte is a step function of x with
// 255 steps, and preparing a curve finds each step's source value exactly
// (curve.cpp). Applying it only compares source values with those steps.
//
// The prepared curve lives in memory the caller owns and holds no pointer,
// so a byte copy of it is a prepared curve too:
//  - 16-bit sources: the byte of each of the 65,536 bit patterns;
//  - float sources: the steps as source values, in y = x (or y = -x for an
//    inverted window, which makes the bytes ascend with y), and a table of
//    65,536 buckets over y. A bucket index is a monotone function of y (the
//    same double operations in preparation and in every kernel), so the
//    steps below y's bucket are all at or below y and those above all
//    above it: the byte is the bucket's count plus the steps inside the
//    bucket that y reaches.
#ifndef LUMBYTE_SRC_CONVERT_CURVE_H_
#define LUMBYTE_SRC_CONVERT_CURVE_H_

#include <cmath>
#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#  include <emmintrin.h>
#endif

namespace lumbyte {

// The values of the header's enums.
enum CurveSource : std::uint32_t {
  kCurveReal32 = 1,
  kCurveReal64 = 2,
  kCurveUint16 = 3,
  kCurveInt16 = 4,
  kCurveReal16 = 5,
};
enum CurveKind : std::uint32_t {
  kCurveLinear = 1,
  kCurvePower = 2,
  kCurveLog = 3,
  kCurveAsinh = 4,
  kCurveSinh = 5,
  kCurvePowerDist = 6,
};

constexpr std::uint64_t kCurveMagic = 0x6576727563626c6bULL;  // "klbcurve"
constexpr int kBuckets = 16384;

struct FloatSteps {
  double step[256];                       // 255 used, ascending in y
  std::uint8_t base[kBuckets + 8];        // base[b]: steps in buckets below b,
                                          // for b = 0 .. kBuckets + 2
};

struct CurveData {
  std::uint64_t magic;   // kCurveMagic once prepared, written last
  std::uint32_t source;  // a CurveSource
  std::uint32_t negate;  // float sources: y = -x
  double y_low;          // bucket of y: (y - y_low) * scale, clamped
  double scale;
  union {
    std::uint8_t table[65536];  // 16-bit sources: byte of each bit pattern
    FloatSteps steps;
  };
};

// The bucket of y: monotone in y. Bucket 0 holds y below the window by a
// bucket's width or more (no step lies there), kBuckets + 1 y at or past
// its top, the others the window itself; a NaN y gets bucket 0. Values
// outside the window, often most of an image, so stay out of the buckets
// where steps crowd at the window's ends. Branch-free, as which side of the
// window a value falls on is unpredictable.
inline int CurveBucket(double y, double y_low, double scale) {
  const double q = (y - y_low) * scale;
#if defined(__SSE2__) || defined(_M_X64)
  // maxsd/minsd: q > -1 ? q : -1 (NaN gives -1), then q < top ? q : top.
  const __m128d clamped = _mm_min_sd(_mm_max_sd(_mm_set_sd(q), _mm_set_sd(-1.0)),
                                     _mm_set_sd(static_cast<double>(kBuckets)));
  return _mm_cvttsd_si32(clamped) + 1;
#else
  return static_cast<int>(std::fmin(std::fmax(q, -1.0), static_cast<double>(kBuckets))) + 1;
#endif
}
inline int CurveBucket(double y, const CurveData& c) { return CurveBucket(y, c.y_low, c.scale); }

// The byte of a float source value, with the curve's fields passed in so
// that a loop keeps them in registers (its byte stores may alias them).
// Steps of later buckets are above y, and step[255] is NaN, so counting
// steps from the bucket's first stops by itself: one comparison where the
// bucket holds at most one step, a bisection where it holds more.
inline std::uint8_t CurveFloatByte(double x, double sign, double y_low, double scale,
                                   const FloatSteps& steps) {
  const double y = sign * x;
  const int b = CurveBucket(y, y_low, scale);
  unsigned k = steps.base[b];
  const unsigned end = steps.base[b + 1];
  if (end - k > 1) {  // the first of them above y, by bisection
    unsigned hi = end;
    while (k < hi) {
      const unsigned mid = (k + hi) / 2;
      if (y >= steps.step[mid]) k = mid + 1; else hi = mid;
    }
  } else {
    k += y >= steps.step[k];
  }
  return static_cast<std::uint8_t>(x == x ? k : 0);
}

inline std::uint8_t CurveFloatByte(double x, const CurveData& c) {
  return CurveFloatByte(x, c.negate ? -1.0 : 1.0, c.y_low, c.scale, c.steps);
}

// The prepared curve at `curve` for `source`, or null: a curve that was
// never prepared, failed to be, or was prepared for another source type.
inline const CurveData* PreparedCurve(const void* curve, std::uint32_t source) {
  if (curve == nullptr) return nullptr;
  const auto* data = static_cast<const CurveData*>(curve);
  if (data->magic != kCurveMagic || data->source != source) return nullptr;
  return data;
}

// Fills `curve` for the bounds, kind and parameter, or returns false (the
// magic then stays 0). Needs the default floating-point environment.
bool PrepareCurve(CurveData* curve, std::uint32_t source, double low,
                  double high, std::uint32_t kind, double a);

// For the tests: the threshold of step k (1..255) as the preparation uses
// it, (hi + lo) 2^e, which is tau_k or, where *sigma_form is set, 1 - tau_k.
// A zero hi is below every positive t.
void CurveThreshold(std::uint32_t kind, double a, int k, double* hi, double* lo, int* e,
                    bool* sigma_form);

// The portable loops, one element at a time.
void CurveReal32(const float* source, std::uint8_t* destination, std::size_t n,
                 const CurveData& c);
void CurveReal64(const double* source, std::uint8_t* destination, std::size_t n,
                 const CurveData& c);
void CurveTable16(const std::uint16_t* source, std::uint8_t* destination,
                  std::size_t n, const CurveData& c);

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_CURVE_H_
