// SPDX-License-Identifier: Apache-2.0
// Reference results, computed independently of the library's own loop: in
// wider arithmetic that reaches the same two roundings by another route, and
// in plain integers for the 16-bit rules.
#ifndef LUMBYTE_TESTS_REFERENCE_H_
#define LUMBYTE_TESTS_REFERENCE_H_

#include <cmath>
#include <cstdint>
#include <cstring>

namespace lumbyte_test {

inline std::uint8_t Saturate(double w) {
  if (w >= 255.0) return 255;
  if (!(w > 0.0)) return 0;
  return static_cast<std::uint8_t>(w);
}

// x/257 to nearest, never a tie.
inline std::uint8_t ReferenceUint16(std::uint16_t x) {
  return static_cast<std::uint8_t>((2u * x + 257u) / 514u);
}

// binary32: x*255 is exact in binary64 (24 + 8 bits), so rounding it to float
// once gives the binary32 product; the sum with 0.5 is exact in binary64
// wherever it can reach an integer, so rounding it once gives the binary32
// sum.
inline std::uint8_t ReferenceReal32(float x) {
  if (std::isnan(x)) return 0;
  const double product = static_cast<double>(x) * 255.0;
  if (product >= 256.0) return 255;  // saturates; keeps the casts in range
  if (product <= -1.0) return 0;
  const float v = static_cast<float>(product);
  const float w = static_cast<float>(static_cast<double>(v) + 0.5);
  return Saturate(w);
}

// binary64: the same argument with a long double of at least 64 significand
// bits (x86's 80-bit, aarch64's 128-bit). Where long double is double (MSVC)
// this reduces to the library's own steps; there the documented values and
// the exact half-way side tests of rules_test.cpp carry the check.
inline std::uint8_t ReferenceReal64(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2.0) return 255;
  if (x <= -1.0) return 0;
  using Wide = long double;
  const double v = static_cast<double>(static_cast<Wide>(x) * 255.0L);
  const double w = static_cast<double>(static_cast<Wide>(v) + 0.5L);
  return Saturate(w);
}

// int16: the uint16 rule on x + 32768.
inline std::uint8_t ReferenceInt16(std::int16_t x) {
  return ReferenceUint16(static_cast<std::uint16_t>(x + 32768));
}

// The value of binary16 bits, from its fields: (-1)^s 2^(e - 15) (1 + f/2^10)
// for normal numbers, (-1)^s 2^-14 (f/2^10) for subnormals. Every such
// value is a binary32 value, so the float holds it exactly.
inline float Binary16Value(std::uint16_t h) {
  const int e = (h >> 10) & 0x1F, f = h & 0x3FF;
  const float sign = (h & 0x8000) ? -1.0f : 1.0f;
  if (e == 0x1F) return f == 0 ? sign * INFINITY : NAN;
  if (e == 0) return sign * std::ldexp(static_cast<float>(f), -24);
  return sign * std::ldexp(static_cast<float>(1024 + f), e - 25);
}

// float16: the binary32 rule on the value.
inline std::uint8_t ReferenceReal16(std::uint16_t h) { return ReferenceReal32(Binary16Value(h)); }

inline std::uint8_t Reference(float x) { return ReferenceReal32(x); }
inline std::uint8_t Reference(double x) { return ReferenceReal64(x); }
inline std::uint8_t Reference(std::uint16_t x) { return ReferenceUint16(x); }
inline std::uint8_t Reference(std::int16_t x) { return ReferenceInt16(x); }

inline float FloatFromBits(std::uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

inline std::uint32_t BitsFromFloat(float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

inline double DoubleFromBits(std::uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

}  // namespace lumbyte_test

#endif  // LUMBYTE_TESTS_REFERENCE_H_
