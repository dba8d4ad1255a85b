// SPDX-License-Identifier: Apache-2.0
// The per-element rules, one per source type. This is the definition of the
// library's results: every fast path is tested against it bit for bit.
//
//   T               NaN   scale          then add  clamp     arithmetic
//   float           -> 0  x 255          0.5       [0, 255]  binary32
//   double          -> 0  x 255          0.5       [0, 255]  binary64
//   unsigned short  n/a   x fl64(1/257)  0.5       none      binary64
//   short           the unsigned short rule on x + 32768
//   binary16        the float rule on the bits' value, widened exactly
//
// and the result is the truncation of v toward zero. Through a float
// window, x - lo comes first and the window's scale replaces 255; integer
// windows have their rule in window.h.
#ifndef LUMBYTE_SRC_CONVERT_ELEMENT_RULES_H_
#define LUMBYTE_SRC_CONVERT_ELEMENT_RULES_H_

#include <cstdint>
#include <cstring>

#include "fp_mode.h"
#include "window.h"

namespace lumbyte {

template <typename T>
struct ElementRuleT;

template <>
struct ElementRuleT<float> {
  using Arithmetic = float;
  static constexpr float kScale = 255.0f;
  static constexpr float kHalf = 0.5f;
  static constexpr bool kClamp = true;
  static constexpr float kTop = 255.0f;  // the clamp's upper end
};

template <>
struct ElementRuleT<double> {
  using Arithmetic = double;
  static constexpr double kScale = 255.0;
  static constexpr double kHalf = 0.5;
  static constexpr bool kClamp = true;
  static constexpr double kTop = 255.0;
};

template <>
struct ElementRuleT<unsigned short> {
  using Arithmetic = double;
  // The binary64 value nearest 1/257 (bits 0x3F6FE01FE01FE020). The rule
  // multiplies by it rather than dividing by 257.
  static constexpr double kScale = 0x1.fe01fe01fe020p-9;
  static constexpr double kHalf = 0.5;
  // v lies in [0.5, 255.5] for every input, so no clamp is needed.
  static constexpr bool kClamp = false;
};

// Clamped to [0, 255] and truncated; v is a float or double, not NaN.
template <typename A>
inline std::uint8_t Saturate(A v) {
  v = ElementRuleT<A>::kTop < v ? ElementRuleT<A>::kTop : v;
  v = A(0) > v ? A(0) : v;
  return static_cast<std::uint8_t>(v);
}

template <typename T>
inline std::uint8_t ConvertElement(T x) {
  using Rule = ElementRuleT<T>;
  using A = typename Rule::Arithmetic;
  A v = static_cast<A>(x);
  if constexpr (Rule::kClamp) {
    if (v != v) return 0;  // every NaN, quiet or signalling, either sign
  }
  v = v * Rule::kScale;  // two roundings, in this order
  v = v + Rule::kHalf;
  if constexpr (Rule::kClamp) return Saturate(v);
  return static_cast<std::uint8_t>(v);
}

inline std::uint8_t ConvertElement(short x) {
  return ConvertElement(static_cast<unsigned short>(static_cast<unsigned short>(x) ^ 0x8000u));
}

// Through a float window: three roundings, and a NaN at any step gives 0
// (x - lo is NaN for two equal infinities). Written without branches, which
// compilers vectorise.
template <typename P>
inline std::uint8_t ConvertWindowElement(P x, const FloatWindowT<P>& window) {
  P v = x - window.lo;
  v = v * window.scale;
  v = v + ElementRuleT<P>::kHalf;
  v = v > P(0) ? v : P(0);  // NaN too
  v = v < ElementRuleT<P>::kTop ? v : ElementRuleT<P>::kTop;
  return static_cast<std::uint8_t>(static_cast<int>(v));
}

// The binary32 value of binary16 bits: every binary16 value is one, so the
// widening is exact; NaNs stay NaNs and subnormals become normal numbers.
// In integers, where the compiler has no half type, so that no setting of
// the floating-point environment changes it.
inline float WidenBinary16(std::uint16_t h) {
#if defined(__aarch64__) && (defined(__GNUC__) || defined(__clang__))
  __fp16 half;  // fcvt, which vectorises
  std::memcpy(&half, &h, sizeof half);
  return static_cast<float>(half);
#else
  const std::uint32_t sign = std::uint32_t{h & 0x8000u} << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits = sign;
  if (exponent == 0x1F) {  // infinities and NaNs, the payload kept
    bits |= 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {  // 2^(e - 15) becomes 2^(e + 112 - 127)
    bits |= ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {  // m 2^-24, normalised: 1.f 2^(-14 - shift)
    std::uint32_t shift = 0;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      ++shift;
    }
    bits |= ((113 - shift) << 23) | ((mantissa & 0x3FFu) << 13);
  }
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
#endif
}

// The rules as the portable kernels take them: Source, Params for the
// windowed ones, and Byte(x[, params]).
template <typename T>
struct FixedRule {
  using Source = T;
  static std::uint8_t Byte(T x) { return ConvertElement(x); }
};

template <typename P>
struct WindowRule {
  using Source = P;
  using Params = FloatWindowT<P>;
  static std::uint8_t Byte(P x, const Params& w) { return ConvertWindowElement(x, w); }
};

struct Real16Rule {
  using Source = unsigned short;
  static std::uint8_t Byte(unsigned short h) { return ConvertElement(WidenBinary16(h)); }
};

struct Real16WindowRule {
  using Source = unsigned short;
  using Params = FloatWindowT<float>;
  static std::uint8_t Byte(unsigned short h, const Params& w) {
    return ConvertWindowElement(WidenBinary16(h), w);
  }
};

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_ELEMENT_RULES_H_
