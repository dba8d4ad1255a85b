// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the tests: the exports by source type, sample data that
// mixes ordinary values with every special one, and a parallel comparison
// against the reference.
#ifndef LUMBYTE_TESTS_TEST_SUPPORT_H_
#define LUMBYTE_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include "host_library.h"
#include "reference.h"

namespace lumbyte_test {

template <typename T>
struct Api;

template <>
struct Api<float> {
  static void Convert(const float* s, std::uint8_t* d, double count) {
    LoadedExports().real32(s, d, count);
  }
};
template <>
struct Api<double> {
  static void Convert(const double* s, std::uint8_t* d, double count) {
    LoadedExports().real64(s, d, count);
  }
};
template <>
struct Api<std::uint16_t> {
  static void Convert(const std::uint16_t* s, std::uint8_t* d, double count) {
    LoadedExports().uint16(s, d, count);
  }
};

using SampleTypes = ::testing::Types<float, double, std::uint16_t>;

// Values that every conversion must get right, then random ones: mostly in
// and around [0, 1] for the floating types, where the rounding matters.
template <typename T>
std::vector<T> Samples(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> v(n);
  if constexpr (std::is_floating_point<T>::value) {
    using L = std::numeric_limits<T>;
    const T specials[] = {T(0),         -T(0),          T(1),
                          T(0.5),       T(-1),          T(2),
                          L::infinity(), -L::infinity(), L::quiet_NaN(),
                          -L::quiet_NaN(), L::signaling_NaN(), L::max(),
                          -L::max(),    L::min(),       L::denorm_min(),
                          T(1) / T(510), T(255.5) / T(255), T(0.999)};
    std::uniform_real_distribution<T> around(T(-0.25), T(1.25));
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t pick = static_cast<std::size_t>(rng() % 16);
      if (pick == 0) {
        v[i] = specials[rng() % (sizeof specials / sizeof specials[0])];
      } else if (pick == 1) {
        using Bits = typename std::conditional<sizeof(T) == 4, std::uint32_t,
                                               std::uint64_t>::type;
        const Bits bits = static_cast<Bits>(rng());
        std::memcpy(&v[i], &bits, sizeof bits);
      } else {
        v[i] = around(rng);
      }
    }
  } else {
    for (auto& x : v) x = static_cast<T>(rng());
  }
  return v;
}

// Number of bytes that differ from the reference; the first one is reported.
template <typename T>
std::size_t CountMismatches(const T* source, const std::uint8_t* out,
                            std::size_t n) {
  const std::size_t bad = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n), std::size_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::size_t acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          acc += out[i] != Reference(source[i]);
        }
        return acc;
      },
      [](std::size_t a, std::size_t b) { return a + b; });
  if (bad != 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (out[i] != Reference(source[i])) {
        ADD_FAILURE() << "first mismatch at index " << i << ": got "
                      << int(out[i]) << ", expected "
                      << int(Reference(source[i])) << " for "
                      << static_cast<double>(source[i]);
        break;
      }
    }
  }
  return bad;
}

}  // namespace lumbyte_test

#endif  // LUMBYTE_TESTS_TEST_SUPPORT_H_
