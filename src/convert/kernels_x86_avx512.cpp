// SPDX-License-Identifier: Apache-2.0
// AVX-512 (F and BW) kernels, sixteen lanes at a time. Not the SSE2
// formulation: they narrow with vpmov*, which truncates where the packs
// saturate, so the float kernels clamp both ends themselves. max(v, 0) comes
// first: x86 max returns its second operand when either is NaN, so it is
// also the NaN rule. min(v, 255) follows; the truncation then sees [0, 255].
// Built without FMA contraction, like every file here.
//
// The tests build this file a second time against a software AVX-512
// (LUMBYTE_AVX512_EMULATION_HEADER names its header), which runs on any AVX2 CPU;
// that copy is a set of its own, never part of the library.
#if defined(LUMBYTE_AVX512_EMULATION_HEADER)
#  include LUMBYTE_AVX512_EMULATION_HEADER
#else
#  include <immintrin.h>
#endif

#include <cstddef>
#include <cstdint>

#include "fp_mode.h"
#include "kernel_loop.h"
#include "kernels.h"

namespace lumbyte {
namespace {

inline __m512i Real32Lanes(const float* s) {
  __m512 v = _mm512_mul_ps(_mm512_loadu_ps(s), _mm512_set1_ps(255.0f));
  v = _mm512_add_ps(v, _mm512_set1_ps(0.5f));
  v = _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()),
                    _mm512_set1_ps(255.0f));
  return _mm512_cvttps_epi32(v);
}

inline __m256i Real64Lanes(const double* s) {  // eight results
  __m512d v = _mm512_mul_pd(_mm512_loadu_pd(s), _mm512_set1_pd(255.0));
  v = _mm512_add_pd(v, _mm512_set1_pd(0.5));
  v = _mm512_min_pd(_mm512_max_pd(v, _mm512_setzero_pd()),
                    _mm512_set1_pd(255.0));
  return _mm512_cvttpd_epi32(v);
}

inline __m512i Uint16Lanes(const unsigned short* s) {
  const __m512i x = _mm512_loadu_si512(s);
  const __m512i h = _mm512_mulhi_epu16(x, _mm512_set1_epi16(-255));  // 65281
  return _mm512_srli_epi16(_mm512_add_epi16(h, _mm512_set1_epi16(128)), 8);
}

inline void Store16(std::uint8_t* d, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bytes);
}

// Values are in [0, 255], so the truncating narrows lose nothing.
struct Real32Block {
  static constexpr std::size_t kLanes = 64;
  static void Block(const float* s, std::uint8_t* d) {
    for (int k = 0; k < 4; ++k) {
      Store16(d + 16 * k, _mm512_cvtepi32_epi8(Real32Lanes(s + 16 * k)));
    }
  }
};

struct Real64Block {
  static constexpr std::size_t kLanes = 64;
  static void Block(const double* s, std::uint8_t* d) {
    for (int k = 0; k < 4; ++k) {
      const __m512i lanes = _mm512_inserti64x4(
          _mm512_castsi256_si512(Real64Lanes(s + 16 * k)),
          Real64Lanes(s + 16 * k + 8), 1);
      Store16(d + 16 * k, _mm512_cvtepi32_epi8(lanes));
    }
  }
};

struct Uint16Block {
  static constexpr std::size_t kLanes = 64;
  static void Block(const unsigned short* s, std::uint8_t* d) {
    for (int k = 0; k < 2; ++k) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32 * k),
                          _mm512_cvtepi16_epi8(Uint16Lanes(s + 32 * k)));
    }
  }
};

}  // namespace

#if defined(LUMBYTE_AVX512_EMULATION_HEADER)
extern const KernelSet kAvx512EmulatedKernels =
    MakeKernelSet<Real32Block, Real64Block, Uint16Block>("avx512_emulated",
                                                         Needs::kAvx2);
#else
extern const KernelSet kAvx512Kernels =
    MakeKernelSet<Real32Block, Real64Block, Uint16Block>("avx512", Needs::kAvx512);
#endif

}  // namespace lumbyte
