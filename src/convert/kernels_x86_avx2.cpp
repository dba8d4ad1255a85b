// SPDX-License-Identifier: Apache-2.0
// AVX2 kernels: the SSE2 formulation (see kernels_x86_sse2.cpp) eight lanes
// at a time. Built with -mavx2 only, not -mfma, so nothing can be fused.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "fp_mode.h"
#include "kernel_loop.h"
#include "kernels.h"

namespace lumbyte {
namespace {

inline __m256i Real32Lanes(const float* s) {
  __m256 v = _mm256_mul_ps(_mm256_loadu_ps(s), _mm256_set1_ps(255.0f));
  v = _mm256_add_ps(v, _mm256_set1_ps(0.5f));
  v = _mm256_min_ps(_mm256_set1_ps(255.0f), v);
  return _mm256_cvttps_epi32(v);
}

inline __m128i Real64Lanes(const double* s) {  // four results
  __m256d v = _mm256_mul_pd(_mm256_loadu_pd(s), _mm256_set1_pd(255.0));
  v = _mm256_add_pd(v, _mm256_set1_pd(0.5));
  v = _mm256_min_pd(_mm256_set1_pd(255.0), v);
  return _mm256_cvttpd_epi32(v);
}

inline __m256i Uint16Lanes(const unsigned short* s) {
  const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  const __m256i h = _mm256_mulhi_epu16(x, _mm256_set1_epi16(-255));  // 65281
  return _mm256_srli_epi16(_mm256_add_epi16(h, _mm256_set1_epi16(128)), 8);
}

// The packs work within 128-bit halves; put the 32 bytes of four int32x8
// vectors a, b, c, d back in order.
inline __m256i PackInOrder(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i bytes =
      _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(bytes,
                                     _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

inline void Store(std::uint8_t* d, __m256i bytes) {
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), bytes);
}

struct Real32Block {
  static constexpr std::size_t kLanes = 32;
  static void Block(const float* s, std::uint8_t* d) {
    Store(d, PackInOrder(Real32Lanes(s), Real32Lanes(s + 8),
                         Real32Lanes(s + 16), Real32Lanes(s + 24)));
  }
};

// Four 128-bit results per 16 doubles, packed in 128-bit registers, where
// the packs need no reordering.
struct Real64Block {
  static constexpr std::size_t kLanes = 32;
  static __m128i Sixteen(const double* s) {
    const __m128i a = _mm_packs_epi32(Real64Lanes(s), Real64Lanes(s + 4));
    const __m128i b = _mm_packs_epi32(Real64Lanes(s + 8), Real64Lanes(s + 12));
    return _mm_packus_epi16(a, b);
  }
  static void Block(const double* s, std::uint8_t* d) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), Sixteen(s));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), Sixteen(s + 16));
  }
};

struct Uint16Block {
  static constexpr std::size_t kLanes = 32;
  static void Block(const unsigned short* s, std::uint8_t* d) {
    const __m256i bytes =
        _mm256_packus_epi16(Uint16Lanes(s), Uint16Lanes(s + 16));
    Store(d, _mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
  }
};

}  // namespace

extern const KernelSet kAvx2Kernels =
    MakeKernelSet<Real32Block, Real64Block, Uint16Block>("avx2", Needs::kAvx2);

}  // namespace lumbyte
