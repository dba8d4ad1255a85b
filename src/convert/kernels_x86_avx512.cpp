// SPDX-License-Identifier: Apache-2.0
// AVX-512 (F and BW) kernels, sixteen lanes at a time. Not the SSE2
// formulation: the fixed rules narrow with vpmov*, which truncates where the
// packs saturate, so the float kernels clamp both ends themselves. max(v, 0) comes
// first: x86 max returns its second operand when either is NaN, so it is
// also the NaN rule. min(v, 255) follows; the truncation then sees [0, 255].
// binary16 widens with AVX-512F's vcvtph2ps. Built without FMA
// contraction, like every file here.
//
// The tests build this file a second time against a software AVX-512
// (LUMBYTE_SIMDE_AVX512_HEADER names its header), which runs on any AVX2 CPU;
// that copy is a set of its own, never part of the library.
#if defined(LUMBYTE_SIMDE_AVX512_HEADER)
#  include LUMBYTE_SIMDE_AVX512_HEADER
#else
#  include <immintrin.h>
#endif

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

template <bool kWindow>
struct Real32Lanes {
  using Rule = ElementRuleT<float>;
  __m512 lo, scale;
  Real32Lanes() : lo(_mm512_setzero_ps()), scale(_mm512_set1_ps(Rule::kScale)) {}
  explicit Real32Lanes(const FloatWindowT<float>& w)
      : lo(_mm512_set1_ps(w.lo)), scale(_mm512_set1_ps(w.scale)) {}
  __m512i operator()(const float* s) const { return (*this)(_mm512_loadu_ps(s)); }
  __m512i operator()(__m512 v) const {
    if constexpr (kWindow) v = _mm512_sub_ps(v, lo);
    v = _mm512_mul_ps(v, scale);
    v = _mm512_add_ps(v, _mm512_set1_ps(Rule::kHalf));
    v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(Rule::kTop));
    return _mm512_cvttps_epi32(v);
  }
};

template <bool kWindow>
struct Real64Lanes {  // eight results
  using Rule = ElementRuleT<double>;
  __m512d lo, scale;
  Real64Lanes() : lo(_mm512_setzero_pd()), scale(_mm512_set1_pd(Rule::kScale)) {}
  explicit Real64Lanes(const FloatWindowT<double>& w)
      : lo(_mm512_set1_pd(w.lo)), scale(_mm512_set1_pd(w.scale)) {}
  __m256i operator()(const double* s) const {
    __m512d v = _mm512_loadu_pd(s);
    if constexpr (kWindow) v = _mm512_sub_pd(v, lo);
    v = _mm512_mul_pd(v, scale);
    v = _mm512_add_pd(v, _mm512_set1_pd(Rule::kHalf));
    v = _mm512_min_pd(_mm512_max_pd(v, _mm512_setzero_pd()), _mm512_set1_pd(Rule::kTop));
    return _mm512_cvttpd_epi32(v);
  }
};

inline void Store16(std::uint8_t* d, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
}

// Values are in [0, 255], so the truncating narrows lose nothing.
template <bool kWindow>
struct Real32Block {
  static constexpr std::size_t kLanes = 64;
  const Real32Lanes<kWindow> lanes;
  template <typename... Window>
  explicit Real32Block(const Window&... w) : lanes(w...) {}
  void operator()(const float* s, std::uint8_t* d) const {
    for (int k = 0; k < 4; ++k) {
      Store16(d + 16 * k, _mm512_cvtepi32_epi8(lanes(s + 16 * k)));
    }
  }
};

template <bool kWindow>
struct Real64Block {
  static constexpr std::size_t kLanes = 64;
  const Real64Lanes<kWindow> lanes;
  template <typename... Window>
  explicit Real64Block(const Window&... w) : lanes(w...) {}
  void operator()(const double* s, std::uint8_t* d) const {
    for (int k = 0; k < 4; ++k) {
      const __m512i both = _mm512_inserti64x4(
          _mm512_castsi256_si512(lanes(s + 16 * k)), lanes(s + 16 * k + 8), 1);
      Store16(d + 16 * k, _mm512_cvtepi32_epi8(both));
    }
  }
};

template <bool kWindow>
struct Real16Block {
  static constexpr std::size_t kLanes = 64;
  const Real32Lanes<kWindow> lanes;
  template <typename... Window>
  explicit Real16Block(const Window&... w) : lanes(w...) {}
  void operator()(const unsigned short* s, std::uint8_t* d) const {
    for (int k = 0; k < 4; ++k) {
      const __m256i h = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16 * k));
      Store16(d + 16 * k, _mm512_cvtepi32_epi8(lanes(_mm512_cvtph_ps(h))));
    }
  }
};

// The fixed rule of both 16-bit sources (see the SSE2 file).
template <typename T>
struct Lanes16Block {
  static constexpr std::size_t kLanes = 64;
  static __m512i Lanes(const T* s) {
    __m512i x = _mm512_loadu_si512(s);
    if constexpr (std::is_same<T, short>::value) x = _mm512_xor_si512(x, _mm512_set1_epi16(-32768));
    const __m512i h = _mm512_mulhi_epu16(x, _mm512_set1_epi16(-255));  // 65281
    return _mm512_srli_epi16(_mm512_add_epi16(h, _mm512_set1_epi16(128)), 8);
  }
  void operator()(const T* s, std::uint8_t* d) const {
    for (int k = 0; k < 2; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * k),
                          _mm512_cvtepi16_epi8(Lanes(s + 32 * k)));
    }
  }
};

// The 16-bit lane operations of affine_form.h.
struct Avx512Lanes {
  using V = __m512i;
  using Count = __m128i;
  static V Set(std::uint16_t v) { return _mm512_set1_epi16(static_cast<short>(v)); }
  static Count CountOf(int n) { return _mm_cvtsi32_si128(n); }
  static V Xor(V a, V b) { return _mm512_xor_si512(a, b); }
  static V SubSat(V a, V b) { return _mm512_subs_epu16(a, b); }
  static V Min(V a, V b) { return _mm512_min_epu16(a, b); }
  static V MulHi(V a, V b) { return _mm512_mulhi_epu16(a, b); }
  static V MulLo(V a, V b) { return _mm512_mullo_epi16(a, b); }
  static V Avg(V a, V b) { return _mm512_avg_epu16(a, b); }
  static V Add(V a, V b) { return _mm512_add_epi16(a, b); }
  static V ShiftLeft(V a, Count c) { return _mm512_sll_epi16(a, c); }
  static V ShiftRight(V a, Count c) { return _mm512_srl_epi16(a, c); }
  static V ShiftRight14(V a) { return _mm512_srli_epi16(a, 14); }
};

// The form's words can lie outside [0, 255], so these narrow with the
// saturating packs (within 128-bit lanes), then put the 64 bytes in order.
struct IntegerWindowForms {
  template <bool kFlip, bool kClamp, bool kHigh, Shift kShift>
  struct Form {
    static constexpr std::size_t kLanes = 64;
    const AffineFormT<Avx512Lanes> form;
    explicit Form(const IntegerWindow& w) : form(w) {}
    __m512i Words(const unsigned short* s) const {
      return form.Words<kFlip, kClamp, kHigh, kShift>(_mm512_loadu_si512(s));
    }
    void operator()(const unsigned short* s, std::uint8_t* d) const {
      const __m512i bytes = _mm512_packus_epi16(Words(s), Words(s + 32));
      _mm512_storeu_si512(d, _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), bytes));
    }
  };
};

constexpr KernelSet Avx512Kernels(const char* name, Needs needs) {
  KernelSet set{name, needs};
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

#if defined(LUMBYTE_SIMDE_AVX512_HEADER)
extern const KernelSet kAvx512SimdeKernels = Avx512Kernels("avx512_simde", Needs::kAvx2);
#else
extern const KernelSet kAvx512Kernels = Avx512Kernels("avx512", Needs::kAvx512);
#endif

}  // namespace lumbyte
