// SPDX-License-Identifier: Apache-2.0
// AVX2 kernels: the SSE2 formulation (see kernels_x86_sse2.cpp) eight lanes
// at a time, and binary16 widened by F16C's vcvtph2ps, which is exact.
// The set needs AVX2 and F16C (as x86-64-v3 does). Built with -mavx2
// -mf16c, not -mfma, so nothing can be fused.
#include <immintrin.h>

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

// Converts 32 elements per call with AVX2, to the same bytes as the scalar rules. The lane types
// do the arithmetic and leave 32-bit or 16-bit integers, the pack helpers narrow these to bytes in
// source order, and the block types join the two into the step that RunBlocks repeats. Scales and
// window values are broadcast when a block is built, once per run, and only read after that.
// Avx2Kernels gathers the resulting functions into the set that the selection code sees.
template <bool kWindow>
struct Real32Lanes {
  using Rule = ElementRuleT<float>;
  __m256 lo, scale;
  Real32Lanes() : lo(_mm256_setzero_ps()), scale(_mm256_set1_ps(Rule::kScale)) {}
  explicit Real32Lanes(const FloatWindowT<float>& w)
      : lo(_mm256_set1_ps(w.lo)), scale(_mm256_set1_ps(w.scale)) {}
  __m256i operator()(const float* s) const { return (*this)(_mm256_loadu_ps(s)); }
  __m256i operator()(__m256 v) const {
    if constexpr (kWindow) v = _mm256_sub_ps(v, lo);
    v = _mm256_mul_ps(v, scale);
    v = _mm256_add_ps(v, _mm256_set1_ps(Rule::kHalf));
    // The operand order matters: minps returns its second operand when either is NaN, so a NaN
    // stays in v, converts to INT_MIN and is packed to 0. With the operands swapped it would
    // become 255. Negative values need no clamp here because the packs saturate them to 0, but
    // large ones do: 1e10 would otherwise convert to INT_MIN as well and end as 0.
    v = _mm256_min_ps(_mm256_set1_ps(Rule::kTop), v);
    return _mm256_cvttps_epi32(v);
  }
};

template <bool kWindow>
struct Real64Lanes {  // four results
  using Rule = ElementRuleT<double>;
  __m256d lo, scale;
  Real64Lanes() : lo(_mm256_setzero_pd()), scale(_mm256_set1_pd(Rule::kScale)) {}
  explicit Real64Lanes(const FloatWindowT<double>& w)
      : lo(_mm256_set1_pd(w.lo)), scale(_mm256_set1_pd(w.scale)) {}
  __m128i operator()(const double* s) const {
    __m256d v = _mm256_loadu_pd(s);
    if constexpr (kWindow) v = _mm256_sub_pd(v, lo);
    v = _mm256_mul_pd(v, scale);
    v = _mm256_add_pd(v, _mm256_set1_pd(Rule::kHalf));
    // Same operand order as in Real32Lanes, for the same reason: a NaN must pass through to the
    // conversion and not turn into 255.
    v = _mm256_min_pd(_mm256_set1_pd(Rule::kTop), v);
    return _mm256_cvttpd_epi32(v);
  }
};

// The packs work within 128-bit halves; put the 32 bytes of four int32x8
// vectors a, b, c, d back in order.
inline __m256i PackInOrder(__m256i a, __m256i b, __m256i c, __m256i d) {
  // The signed pack takes INT_MIN to -32768 and the unsigned one takes that to 0, which completes
  // the lower clamp. In groups of four bytes the result is a0 b0 c0 d0 in the low half and a1 b1
  // c1 d1 in the high half, so the indices 0, 4, 1, 5, ... give a0 a1 b0 b1 and so on.
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(bytes,
                                     _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The 32 bytes of two int16x16 vectors, saturated, in order.
inline __m256i Pack16InOrder(__m256i a, __m256i b) {
  // The pack leaves the 8-byte groups as a0 b0 a1 b1, and the permutation swaps the middle two. It
  // reads its input words as signed, so a word of 0x8000 or more would become 0, not 255.
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), _MM_SHUFFLE(3, 1, 2, 0));
}

// Unaligned, as is Load, because RunBlocks' last block starts at n - 32, wherever that falls.
inline void Store(std::uint8_t* d, __m256i bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), bytes);
}

inline __m256i Load(const void* s) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
}

template <bool kWindow>
struct Real32Block {
  static constexpr std::size_t kLanes = 32;
  const Real32Lanes<kWindow> lanes;
  // RunBlocks passes nothing for a fixed rule and the window for a windowed one; the pack forwards
  // either to the matching constructor of the lanes.
  template <typename... Window>
  explicit Real32Block(const Window&... w) : lanes(w...) {}
  void operator()(const float* s, std::uint8_t* d) const {
    Store(d, PackInOrder(lanes(s), lanes(s + 8), lanes(s + 16), lanes(s + 24)));
  }
};

// Four 128-bit results per 16 doubles, packed in 128-bit registers, where
// the packs need no reordering.
template <bool kWindow>
struct Real64Block {
  static constexpr std::size_t kLanes = 32;
  const Real64Lanes<kWindow> lanes;
  template <typename... Window>
  explicit Real64Block(const Window&... w) : lanes(w...) {}
  __m128i Sixteen(const double* s) const {
    const __m128i a = _mm_packs_epi32(lanes(s), lanes(s + 4));
    const __m128i b = _mm_packs_epi32(lanes(s + 8), lanes(s + 12));
    return _mm_packus_epi16(a, b);
  }
  void operator()(const double* s, std::uint8_t* d) const {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), Sixteen(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), Sixteen(s + 16));
  }
};

template <bool kWindow>
struct Real16Block {
  static constexpr std::size_t kLanes = 32;
  const Real32Lanes<kWindow> lanes;
  template <typename... Window>
  explicit Real16Block(const Window&... w) : lanes(w...) {}
  __m256i Eight(const unsigned short* s) const {
    // Loads exactly 16 bytes, eight binary16 values. A NaN is still a NaN once widened, so the
    // float lanes take it to 0.
    return lanes(_mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
  }
  void operator()(const unsigned short* s, std::uint8_t* d) const {
    Store(d, PackInOrder(Eight(s), Eight(s + 8), Eight(s + 16), Eight(s + 24)));
  }
};

// The fixed rule of both 16-bit sources (see the SSE2 file).
template <typename T>
struct Lanes16Block {
  static constexpr std::size_t kLanes = 32;
  static __m256i Lanes(const T* s) {
    __m256i x = Load(s);
    // Flipping the top bit adds 32768 modulo 65536, so -32768 becomes 0 and 32767 becomes 65535.
    if constexpr (std::is_same<T, short>::value) x = _mm256_xor_si256(x, _mm256_set1_epi16(-32768));
    // The high word of x * 65281 is x * 255/256 rounded down; adding 128 and shifting by 8 then
    // gives x / 257 rounded to nearest. For x = 128, h is 127 and 255 >> 8 is 0; for x = 129, h is
    // 128 and 256 >> 8 is 1. The largest sum, 65280 + 128 for x = 65535, still fits 16 bits and
    // gives 255.
    const __m256i h = _mm256_mulhi_epu16(x, _mm256_set1_epi16(-255));  // 65281
    return _mm256_srli_epi16(_mm256_add_epi16(h, _mm256_set1_epi16(128)), 8);
  }
  void operator()(const T* s, std::uint8_t* d) const {
    Store(d, Pack16InOrder(Lanes(s), Lanes(s + 16)));
  }
};

// The 16-bit lane operations of affine_form.h.
struct Avx2Lanes {
  using V = __m256i;
  using Count = __m128i;
  static V Set(std::uint16_t v) { return _mm256_set1_epi16(static_cast<short>(v)); }
  // The shift instructions take their count from the low 64 bits of a register, and this move
  // clears everything above the 32-bit value.
  static Count CountOf(int n) { return _mm_cvtsi32_si128(n); }
  static V Xor(V a, V b) { return _mm256_xor_si256(a, b); }
  static V SubSat(V a, V b) { return _mm256_subs_epu16(a, b); }
  static V Min(V a, V b) { return _mm256_min_epu16(a, b); }
  static V MulHi(V a, V b) { return _mm256_mulhi_epu16(a, b); }
  static V MulLo(V a, V b) { return _mm256_mullo_epi16(a, b); }
  // Rounds up, (a + b + 1) >> 1, with the sum held in more than 16 bits, so it cannot wrap as Add
  // can.
  static V Avg(V a, V b) { return _mm256_avg_epu16(a, b); }
  static V Add(V a, V b) { return _mm256_add_epi16(a, b); }
  static V ShiftLeft(V a, Count c) { return _mm256_sll_epi16(a, c); }
  static V ShiftRight(V a, Count c) { return _mm256_srl_epi16(a, c); }
  static V ShiftRight14(V a) { return _mm256_srli_epi16(a, 14); }
};

struct IntegerWindowForms {
  // The flags are template arguments so that the loop tests none of them; RunIntegerWindow picks
  // the instantiation once per run, and only for windows that have an affine form.
  template <bool kFlip, bool kClamp, bool kHigh, Shift kShift>
  struct Form {
    static constexpr std::size_t kLanes = 32;
    const AffineFormT<Avx2Lanes> form;
    explicit Form(const IntegerWindow& w) : form(w) {}
    void operator()(const unsigned short* s, std::uint8_t* d) const {
      Store(d, Pack16InOrder(form.Words<kFlip, kClamp, kHigh, kShift>(Load(s)),
                             form.Words<kFlip, kClamp, kHigh, kShift>(Load(s + 16))));
    }
  };
};

constexpr KernelSet Avx2Kernels() {
  KernelSet set{"avx2", Needs::kAvx2};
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

// A const object at namespace scope has internal linkage by default; `extern` lets the table in
// kernels.cpp refer to this one.
extern const KernelSet kAvx2Kernels = Avx2Kernels();

}  // namespace lumbyte
