// SPDX-License-Identifier: Apache-2.0
// SSE2 kernels, the x86-64 baseline: the element rules four lanes at a time.
//
// Float rules: v = x*255, v = v + 0.5 (separate, no FMA), v = min(255, v),
// truncate to int32, then narrow with signed-saturating packs.
// - x86 min returns its second operand when either is NaN, so min(255, v)
//   keeps a NaN, which truncates to INT_MIN like any out-of-range value.
// - The packs saturate: INT_MIN and every negative int become 0, which is
//   the lower clamp and the NaN rule at once. The upper clamp comes first,
//   so nothing above 255 reaches the truncation.
// 16-bit rule: floor((x + 128) / 257) == ((x * 65281 >> 16) + 128) >> 8 for
// every 16-bit x, which needs only 16-bit lanes.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "fp_mode.h"
#include "kernel_loop.h"
#include "kernels.h"

namespace lumbyte {
namespace {

inline __m128i Real32Lanes(const float* s) {
  __m128 v = _mm_mul_ps(_mm_loadu_ps(s), _mm_set1_ps(255.0f));
  v = _mm_add_ps(v, _mm_set1_ps(0.5f));
  v = _mm_min_ps(_mm_set1_ps(255.0f), v);
  return _mm_cvttps_epi32(v);
}

inline __m128i Real64Lanes(const double* s) {  // two results, low half
  __m128d v = _mm_mul_pd(_mm_loadu_pd(s), _mm_set1_pd(255.0));
  v = _mm_add_pd(v, _mm_set1_pd(0.5));
  v = _mm_min_pd(_mm_set1_pd(255.0), v);
  return _mm_cvttpd_epi32(v);
}

inline __m128i Uint16Lanes(const unsigned short* s) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i h = _mm_mulhi_epu16(x, _mm_set1_epi16(-255));  // 65281
  return _mm_srli_epi16(_mm_add_epi16(h, _mm_set1_epi16(128)), 8);
}

inline void Store(std::uint8_t* d, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
}

struct Real32Block {
  static constexpr std::size_t kLanes = 16;
  static void Block(const float* s, std::uint8_t* d) {
    const __m128i a = _mm_packs_epi32(Real32Lanes(s), Real32Lanes(s + 4));
    const __m128i b = _mm_packs_epi32(Real32Lanes(s + 8), Real32Lanes(s + 12));
    Store(d, _mm_packus_epi16(a, b));
  }
};

struct Real64Block {
  static constexpr std::size_t kLanes = 16;
  static __m128i Four(const double* s) {
    return _mm_unpacklo_epi64(Real64Lanes(s), Real64Lanes(s + 2));
  }
  static void Block(const double* s, std::uint8_t* d) {
    const __m128i a = _mm_packs_epi32(Four(s), Four(s + 4));
    const __m128i b = _mm_packs_epi32(Four(s + 8), Four(s + 12));
    Store(d, _mm_packus_epi16(a, b));
  }
};

struct Uint16Block {
  static constexpr std::size_t kLanes = 16;
  static void Block(const unsigned short* s, std::uint8_t* d) {
    Store(d, _mm_packus_epi16(Uint16Lanes(s), Uint16Lanes(s + 8)));
  }
};

}  // namespace

extern const KernelSet kSse2Kernels =
    MakeKernelSet<Real32Block, Real64Block, Uint16Block>("sse2", Needs::kSse2);

}  // namespace lumbyte
