// SPDX-License-Identifier: Apache-2.0
// For tests only: the AVX-512 F/BW intrinsics that the AVX-512 kernel file
// uses, in software, so that its exact code runs on a CPU without AVX-512.
// SIMDe provides most of them under their own names; the ones it lacks are
// built here from two native AVX2 halves, so that their edge cases (NaN and
// out-of-range conversions give INT_MIN, narrowing truncates) are the
// hardware's. Compiled with -mavx2 -mf16c.
#ifndef LUMBYTE_TESTS_SIMDE_AVX512_GAPS_H_
#define LUMBYTE_TESTS_SIMDE_AVX512_GAPS_H_

#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>

#if defined(SIMDE_X86_AVX512F_NATIVE) || !defined(SIMDE_X86_AVX2_NATIVE)
#  error "build the AVX-512 emulation with -mavx2 and without -mavx512f"
#endif

namespace lumbyte_simde {

inline __m256 Low(__m512 v) { return _mm512_castps512_ps256(v); }
inline __m256 High(__m512 v) {
  return _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1));
}
inline __m256d Low(__m512d v) { return _mm512_castpd512_pd256(v); }
inline __m256d High(__m512d v) { return _mm512_extractf64x4_pd(v, 1); }
inline __m256i Low(__m512i v) { return _mm512_castsi512_si256(v); }
inline __m256i High(__m512i v) { return _mm512_extracti64x4_epi64(v, 1); }
inline __m512i Join(__m256i low, __m256i high) {
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

// vcvttps2dq
inline __m512i CvttpsEpi32(__m512 v) {
  return Join(_mm256_cvttps_epi32(Low(v)), _mm256_cvttps_epi32(High(v)));
}

// vcvttpd2dq: eight doubles to eight int32
inline __m256i CvttpdEpi32(__m512d v) {
  return _mm256_set_m128i(_mm256_cvttpd_epi32(High(v)),
                          _mm256_cvttpd_epi32(Low(v)));
}

// vpmulhuw
inline __m512i MulhiEpu16(__m512i a, __m512i b) {
  return Join(_mm256_mulhi_epu16(Low(a), Low(b)),
              _mm256_mulhi_epu16(High(a), High(b)));
}

// vpmovdb: the low byte of each of sixteen int32, in order
inline __m128i Cvtepi32Epi8(__m512i v) {
  const __m256i low_bytes = _mm256_setr_epi8(
      0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
      0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const __m256i gather = _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1);
  const __m256i a = _mm256_permutevar8x32_epi32(
      _mm256_shuffle_epi8(Low(v), low_bytes), gather);
  const __m256i b = _mm256_permutevar8x32_epi32(
      _mm256_shuffle_epi8(High(v), low_bytes), gather);
  return _mm_unpacklo_epi64(_mm256_castsi256_si128(a),
                            _mm256_castsi256_si128(b));
}

// vcvtph2ps: sixteen binary16 to binary32, exactly (F16C, per half)
inline __m512 CvtphPs(__m256i h) {
  const __m256 low = _mm256_cvtph_ps(_mm256_castsi256_si128(h));
  const __m256 high = _mm256_cvtph_ps(_mm256_extracti128_si256(h, 1));
  return _mm512_insertf32x8(_mm512_castps256_ps512(low), high, 1);
}

}  // namespace lumbyte_simde

#define _mm512_cvttps_epi32 lumbyte_simde::CvttpsEpi32
#define _mm512_cvttpd_epi32 lumbyte_simde::CvttpdEpi32
#define _mm512_mulhi_epu16 lumbyte_simde::MulhiEpu16
#define _mm512_cvtepi32_epi8 lumbyte_simde::Cvtepi32Epi8
#define _mm512_cvtph_ps lumbyte_simde::CvtphPs

#endif  // LUMBYTE_TESTS_SIMDE_AVX512_GAPS_H_
