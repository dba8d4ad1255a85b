// SPDX-License-Identifier: Apache-2.0
// AVX-512 (F and BW) kernels, sixteen lanes at a time. Not the SSE2
// formulation: the fixed rules narrow with vpmov*, which truncates where the
// packs saturate, so the float kernels clamp both ends themselves. max(v, 0) comes
// first: x86 max returns its second operand when either is NaN, so it is
// also the NaN rule. min(v, 255) follows; the truncation then sees [0, 255].
// Built without FMA contraction, like every file here.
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
  __m512i operator()(const float* s) const {
    __m512 v = _mm512_loadu_ps(s);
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

template <typename T>
struct Uint16Block {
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

inline __m512i Set16(std::uint16_t v) { return _mm512_set1_epi16(static_cast<short>(v)); }

// The form's words can lie outside [0, 255], so these narrow with the
// saturating packs (within 128-bit lanes), then put the 64 bytes in order.
template <bool kFlip, bool kClamp, bool kHigh, Shift kShift>
struct IntegerWindowBlock {
  static constexpr std::size_t kLanes = 64;
  __m512i flip, start, span, a0, a1, b_middle, b_high;
  __m128i t_shift, r_shift;
  explicit IntegerWindowBlock(const IntegerWindow& w)
      : flip(Set16(w.flip)), start(Set16(w.start)), span(Set16(w.span)),
        a0(Set16(w.a0)), a1(Set16(w.a1)), b_middle(Set16(w.b_middle)),
        b_high(Set16(w.b_high)), t_shift(_mm_cvtsi32_si128(w.t_shift)),
        r_shift(_mm_cvtsi32_si128(w.r_shift)) {}
  __m512i Lanes(const unsigned short* s) const {
    __m512i u = _mm512_loadu_si512(s);
    if constexpr (kFlip) u = _mm512_xor_si512(u, flip);
    __m512i t = _mm512_subs_epu16(u, start);
    if constexpr (kClamp) t = _mm512_min_epu16(t, span);
    if constexpr (kShift == kShiftT) t = _mm512_sll_epi16(t, t_shift);
    const __m512i hi0 = _mm512_mulhi_epu16(t, a0);
    const __m512i lo1 = _mm512_mullo_epi16(t, a1);
    const __m512i hi1 = _mm512_mulhi_epu16(t, a1);
    const __m512i middle = _mm512_avg_epu16(_mm512_avg_epu16(lo1, hi0), b_middle);
    __m512i r = _mm512_add_epi16(hi1, _mm512_srli_epi16(middle, 14));
    if constexpr (kHigh) r = _mm512_add_epi16(r, b_high);
    return kShift == kShiftResult ? _mm512_srl_epi16(r, r_shift) : r;
  }
  void operator()(const unsigned short* s, std::uint8_t* d) const {
    const __m512i bytes = _mm512_packus_epi16(Lanes(s), Lanes(s + 32));
    _mm512_storeu_si512(d, _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7), bytes));
  }
};

struct IntegerWindowForms {
  template <bool kFlip, bool kClamp, bool kHigh, Shift kShift>
  using Form = IntegerWindowBlock<kFlip, kClamp, kHigh, kShift>;
};

}  // namespace

#if defined(LUMBYTE_SIMDE_AVX512_HEADER)
extern const KernelSet kAvx512SimdeKernels =
    MakeKernelSet<Real32Block<false>, Real64Block<false>, Uint16Block<unsigned short>,
                  Uint16Block<short>, Real32Block<true>, Real64Block<true>,
                  IntegerWindowForms>("avx512_simde", Needs::kAvx2);
#else
extern const KernelSet kAvx512Kernels =
    MakeKernelSet<Real32Block<false>, Real64Block<false>, Uint16Block<unsigned short>,
                  Uint16Block<short>, Real32Block<true>, Real64Block<true>,
                  IntegerWindowForms>("avx512", Needs::kAvx512);
#endif

}  // namespace lumbyte
