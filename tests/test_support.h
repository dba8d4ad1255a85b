// SPDX-License-Identifier: Apache-2.0
// Shared pieces of the tests: the exports by source type and conversion,
// sample data that mixes ordinary values with every special one, and a
// parallel comparison against the reference.
#ifndef LUMBYTE_TESTS_TEST_SUPPORT_H_
#define LUMBYTE_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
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
#include "window_reference.h"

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

template <>
struct Api<std::int16_t> {
  static void Convert(const std::int16_t* s, std::uint8_t* d, double count) {
    LoadedExports().int16(s, d, count);
  }
};

template <typename T>
struct WindowApi;
template <>
struct WindowApi<float> {
  static int Convert(const float* s, std::uint8_t* d, double count, double low, double high) {
    return LoadedExports().real32_window(s, d, count, low, high);
  }
};
template <>
struct WindowApi<double> {
  static int Convert(const double* s, std::uint8_t* d, double count, double low, double high) {
    return LoadedExports().real64_window(s, d, count, low, high);
  }
};
template <>
struct WindowApi<std::uint16_t> {
  static int Convert(const std::uint16_t* s, std::uint8_t* d, double count, double low, double high) {
    return LoadedExports().uint16_window(s, d, count, low, high);
  }
};
template <>
struct WindowApi<std::int16_t> {
  static int Convert(const std::int16_t* s, std::uint8_t* d, double count, double low, double high) {
    return LoadedExports().int16_window(s, d, count, low, high);
  }
};

// The exports' conversions as test types: the fixed rule of T, or T
// through one window of its own (an inverted one for two of the types),
// each with its expected byte.
template <typename T>
struct Fixed {
  using Source = T;
  static void Convert(const T* s, std::uint8_t* d, double count) { Api<T>::Convert(s, d, count); }
  static std::uint8_t Expected(T x) { return Reference(x); }
};

template <typename T>
struct TypicalWindow;
template <>
struct TypicalWindow<float> {
  static constexpr double kLow = 1.25, kHigh = -0.25;
};
template <>
struct TypicalWindow<double> {
  static constexpr double kLow = -0.25, kHigh = 1.125;
};
template <>
struct TypicalWindow<std::uint16_t> {
  static constexpr double kLow = 100.5, kHigh = 40000;
};
template <>
struct TypicalWindow<std::int16_t> {
  static constexpr double kLow = 20000, kHigh = -30000.5;
};

template <typename T>
struct Windowed {
  using Source = T;
  static constexpr double kLow = TypicalWindow<T>::kLow, kHigh = TypicalWindow<T>::kHigh;
  static void Convert(const T* s, std::uint8_t* d, double count) {
    EXPECT_EQ(0, WindowApi<T>::Convert(s, d, count, kLow, kHigh));
  }
  static std::uint8_t Expected(T x) {
    if constexpr (std::is_same<T, float>::value) {
      return ReferenceReal32Window(x, FloatWindow<float>(kLow, kHigh));
    } else if constexpr (std::is_same<T, double>::value) {
      return ReferenceReal64Window(x, FloatWindow<double>(kLow, kHigh));
    } else {
      static const std::vector<std::uint8_t> bytes =
          ExactIntegerWindow(kLow, kHigh).AllBytes(std::numeric_limits<T>::min());
      return bytes[static_cast<std::size_t>(x - std::numeric_limits<T>::min())];
    }
  }
};

// float16 sources, as their bits: the binary32 rules on their values.
struct Real16Fixed {
  using Source = std::uint16_t;
  static void Convert(const std::uint16_t* s, std::uint8_t* d, double count) {
    LoadedExports().real16(s, d, count);
  }
  static std::uint8_t Expected(std::uint16_t h) { return ReferenceReal16(h); }
};

struct Real16Windowed {
  using Source = std::uint16_t;
  static constexpr double kLow = 1.5, kHigh = -0.75;
  static void Convert(const std::uint16_t* s, std::uint8_t* d, double count) {
    EXPECT_EQ(0, LoadedExports().real16_window(s, d, count, kLow, kHigh));
  }
  static std::uint8_t Expected(std::uint16_t h) {
    return ReferenceReal32Window(Binary16Value(h), FloatWindow<float>(kLow, kHigh));
  }
};

using SampleTypes = ::testing::Types<float, double, std::uint16_t, std::int16_t>;
using Conversions = ::testing::Types<Fixed<float>, Fixed<double>, Fixed<std::uint16_t>,
                                     Fixed<std::int16_t>, Real16Fixed, Windowed<float>,
                                     Windowed<double>, Windowed<std::uint16_t>,
                                     Windowed<std::int16_t>, Real16Windowed>;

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

// Number of bytes that differ from `expected` (the reference by default);
// the first one is reported.
template <typename T, typename Expected>
std::size_t CountMismatches(const T* source, const std::uint8_t* out,
                            std::size_t n, const Expected& expected) {
  const std::size_t bad = tbb::parallel_reduce(
      tbb::blocked_range<std::size_t>(0, n), std::size_t{0},
      [&](const tbb::blocked_range<std::size_t>& r, std::size_t acc) {
        for (std::size_t i = r.begin(); i != r.end(); ++i) {
          acc += out[i] != expected(source[i]);
        }
        return acc;
      },
      [](std::size_t a, std::size_t b) { return a + b; });
  if (bad != 0) {
    for (std::size_t i = 0; i < n; ++i) {
      if (out[i] != expected(source[i])) {
        ADD_FAILURE() << "first mismatch at index " << i << ": got "
                      << int(out[i]) << ", expected "
                      << int(expected(source[i])) << " for "
                      << static_cast<double>(source[i]);
        break;
      }
    }
  }
  return bad;
}

template <typename T>
std::size_t CountMismatches(const T* source, const std::uint8_t* out, std::size_t n) {
  return CountMismatches(source, out, n, [](T x) { return Reference(x); });
}

// The bytes a conversion (Fixed or Windowed) gives for `source`, worked out
// once for tests that compare many results of one source: some references
// are slow (much slower still under qemu).
template <typename C>
std::vector<std::uint8_t> ExpectedBytes(const std::vector<typename C::Source>& source) {
  std::vector<std::uint8_t> want(source.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, source.size()),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t i = r.begin(); i != r.end(); ++i) {
                        want[i] = C::Expected(source[i]);
                      }
                    });
  return want;
}

// Number of bytes of `out` that differ from `want`; the first one is reported.
inline std::size_t CountDifferences(const std::uint8_t* out, const std::vector<std::uint8_t>& want) {
  std::size_t bad = 0, first = want.size();
  for (std::size_t i = 0; i < want.size(); ++i) {
    if (out[i] != want[i] && bad++ == 0) first = i;
  }
  if (bad != 0) {
    ADD_FAILURE() << "first difference at index " << first << ": got " << int(out[first])
                  << ", expected " << int(want[first]);
  }
  return bad;
}

}  // namespace lumbyte_test

#endif  // LUMBYTE_TESTS_TEST_SUPPORT_H_
