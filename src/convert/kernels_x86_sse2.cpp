// SPDX-License-Identifier: Apache-2.0
// SSE2 kernels, the x86-64 baseline: the element rules four lanes at a time.
//
// Float rules: v = x*255, v = v + 0.5 (separate, no FMA), v = min(255, v),
// truncate to int32, then narrow with signed-saturating packs; through a
// window, v = x - lo first and the window's scale in place of 255.
// - x86 min returns its second operand when either is NaN, so min(255, v)
//   keeps a NaN, which truncates to INT_MIN like any out-of-range value.
// - The packs saturate: INT_MIN and every negative int become 0, which is
//   the lower clamp and the NaN rule at once. The upper clamp comes first,
//   so nothing above 255 reaches the truncation.
// 16-bit rule: floor((x + 128) / 257) == ((x * 65281 >> 16) + 128) >> 8 for
// every 16-bit x, which needs only 16-bit lanes; int16 flips the sign bit
// first. Integer windows: the affine form of affine_form.h. binary16: the
// float rules on the widened values; SSE2 has no F16C, so the bits are
// widened with integer lanes and one exact product (see Widen).
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "affine_form.h"
#include "element_rules.h"
#include "fp_mode.h"
#include "kernel_loop.h"
#include "kernels.h"
#include "window.h"

namespace lumbyte {
namespace {

inline void Store(std::uint8_t* d, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
}

// v = (x - lo) * scale + 1/2, clamped above, truncated; the fixed rule
// subtracts nothing and scales by its own constant.
template <bool kWindow>
struct Real32Lanes {
  using Rule = ElementRuleT<float>;
  __m128 lo, scale;
  Real32Lanes() : lo(_mm_setzero_ps()), scale(_mm_set1_ps(Rule::kScale)) {}
  explicit Real32Lanes(const FloatWindowT<float>& w)
      : lo(_mm_set1_ps(w.lo)), scale(_mm_set1_ps(w.scale)) {}
  __m128i operator()(const float* s) const { return (*this)(_mm_loadu_ps(s)); }
  __m128i operator()(__m128 v) const {
    if constexpr (kWindow) v = _mm_sub_ps(v, lo);
    v = _mm_mul_ps(v, scale);
    v = _mm_add_ps(v, _mm_set1_ps(Rule::kHalf));
    v = _mm_min_ps(_mm_set1_ps(Rule::kTop), v);
    return _mm_cvttps_epi32(v);
  }
};

template <bool kWindow>
struct Real64Lanes {  // two results, low half
  using Rule = ElementRuleT<double>;
  __m128d lo, scale;
  Real64Lanes() : lo(_mm_setzero_pd()), scale(_mm_set1_pd(Rule::kScale)) {}
  explicit Real64Lanes(const FloatWindowT<double>& w)
      : lo(_mm_set1_pd(w.lo)), scale(_mm_set1_pd(w.scale)) {}
  __m128i operator()(const double* s) const {
    __m128d v = _mm_loadu_pd(s);
    if constexpr (kWindow) v = _mm_sub_pd(v, lo);
    v = _mm_mul_pd(v, scale);
    v = _mm_add_pd(v, _mm_set1_pd(Rule::kHalf));
    v = _mm_min_pd(_mm_set1_pd(Rule::kTop), v);
    return _mm_cvttpd_epi32(v);
  }
};

template <bool kWindow>
struct Real32Block {
  static constexpr std::size_t kLanes = 16;
  const Real32Lanes<kWindow> lanes;
  template <typename... Window>
  explicit Real32Block(const Window&... w) : lanes(w...) {}
  void operator()(const float* s, std::uint8_t* d) const {
    const __m128i a = _mm_packs_epi32(lanes(s), lanes(s + 4));
    const __m128i b = _mm_packs_epi32(lanes(s + 8), lanes(s + 12));
    Store(d, _mm_packus_epi16(a, b));
  }
};

template <bool kWindow>
struct Real64Block {
  static constexpr std::size_t kLanes = 16;
  const Real64Lanes<kWindow> lanes;
  template <typename... Window>
  explicit Real64Block(const Window&... w) : lanes(w...) {}
  __m128i Four(const double* s) const {
    return _mm_unpacklo_epi64(lanes(s), lanes(s + 2));
  }
  void operator()(const double* s, std::uint8_t* d) const {
    const __m128i a = _mm_packs_epi32(Four(s), Four(s + 4));
    const __m128i b = _mm_packs_epi32(Four(s + 8), Four(s + 12));
    Store(d, _mm_packus_epi16(a, b));
  }
};

// binary16 bits in the low halves of 32-bit lanes, as binary32: e << 13,
// the exponent and fraction moved to binary32's places, is read as the
// value times 2^-112 (subnormals as subnormals), which one product by 2^112
// puts right, exactly (the kernels run with subnormals kept); infinities
// and NaNs then get the all-ones exponent, and every value its sign.
inline __m128 Widen(__m128i h) {
  const __m128i e = _mm_and_si128(h, _mm_set1_epi32(0x7FFF));
  const __m128i sign = _mm_slli_epi32(_mm_xor_si128(h, e), 16);
  const __m128 v = _mm_mul_ps(_mm_castsi128_ps(_mm_slli_epi32(e, 13)), _mm_set1_ps(0x1p112f));
  const __m128i special = _mm_and_si128(_mm_cmpgt_epi32(e, _mm_set1_epi32(0x7BFF)),
                                        _mm_set1_epi32(0x7F800000));
  return _mm_or_ps(v, _mm_castsi128_ps(_mm_or_si128(special, sign)));
}

template <bool kWindow>
struct Real16Block {
  static constexpr std::size_t kLanes = 16;
  const Real32Lanes<kWindow> lanes;
  template <typename... Window>
  explicit Real16Block(const Window&... w) : lanes(w...) {}
  __m128i Eight(const unsigned short* s) const {  // eight int16 results
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i zero = _mm_setzero_si128();
    return _mm_packs_epi32(lanes(Widen(_mm_unpacklo_epi16(h, zero))),
                           lanes(Widen(_mm_unpackhi_epi16(h, zero))));
  }
  void operator()(const unsigned short* s, std::uint8_t* d) const {
    Store(d, _mm_packus_epi16(Eight(s), Eight(s + 8)));
  }
};

// T is unsigned short, or short, whose order the sign flip makes unsigned:
// the fixed rule of both 16-bit sources, in 16-bit lanes.
template <typename T>
struct Lanes16Block {
  static constexpr std::size_t kLanes = 16;
  static __m128i Lanes(const T* s) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    if constexpr (std::is_same<T, short>::value) x = _mm_xor_si128(x, _mm_set1_epi16(-32768));
    const __m128i h = _mm_mulhi_epu16(x, _mm_set1_epi16(-255));  // 65281
    return _mm_srli_epi16(_mm_add_epi16(h, _mm_set1_epi16(128)), 8);
  }
  void operator()(const T* s, std::uint8_t* d) const {
    Store(d, _mm_packus_epi16(Lanes(s), Lanes(s + 8)));
  }
};

// The 16-bit lane operations of affine_form.h. SSE2 has no unsigned 16-bit
// min: t - max(t - span, 0) is min(t, span).
struct Sse2Lanes {
  using V = __m128i;
  using Count = __m128i;
  static V Set(std::uint16_t v) { return _mm_set1_epi16(static_cast<short>(v)); }
  static Count CountOf(int n) { return _mm_cvtsi32_si128(n); }
  static V Xor(V a, V b) { return _mm_xor_si128(a, b); }
  static V SubSat(V a, V b) { return _mm_subs_epu16(a, b); }
  static V Min(V a, V b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
  static V MulHi(V a, V b) { return _mm_mulhi_epu16(a, b); }
  static V MulLo(V a, V b) { return _mm_mullo_epi16(a, b); }
  static V Avg(V a, V b) { return _mm_avg_epu16(a, b); }
  static V Add(V a, V b) { return _mm_add_epi16(a, b); }
  static V ShiftLeft(V a, Count c) { return _mm_sll_epi16(a, c); }
  static V ShiftRight(V a, Count c) { return _mm_srl_epi16(a, c); }
  static V ShiftRight14(V a) { return _mm_srli_epi16(a, 14); }
};

struct IntegerWindowForms {
  template <bool kFlip, bool kClamp, bool kHigh, Shift kShift>
  struct Form {
    static constexpr std::size_t kLanes = 16;
    const AffineFormT<Sse2Lanes> form;
    explicit Form(const IntegerWindow& w) : form(w) {}
    __m128i Words(const unsigned short* s) const {
      return form.Words<kFlip, kClamp, kHigh, kShift>(
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    }
    void operator()(const unsigned short* s, std::uint8_t* d) const {
      Store(d, _mm_packus_epi16(Words(s), Words(s + 8)));
    }
  };
};

constexpr KernelSet Sse2Kernels() {
  KernelSet set{"sse2", Needs::kSse2};
  Use<Real32Block<false>>(set.real32);
  Use<Real64Block<false>>(set.real64);
  Use<Lanes16Block<unsigned short>>(set.uint16);
  Use<Lanes16Block<short>>(set.int16);
  Use<Real16Block<false>>(set.real16);
  Use<Real32Block<true>>(set.real32_window);
  Use<Real64Block<true>>(set.real64_window);
  UseForms<IntegerWindowForms>(set.integer_window);
  Use<Real16Block<true>>(set.real16_window);
  return set;
}

}  // namespace

extern const KernelSet kSse2Kernels = Sse2Kernels();

}  // namespace lumbyte
