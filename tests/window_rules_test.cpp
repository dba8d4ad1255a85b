// SPDX-License-Identifier: Apache-2.0
// The windowed conversions through the exports: the default windows are the
// fixed rules on every input, the documented values, invalid windows that
// write nothing, and integer and float windows against the references of
// window_reference.h.
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "cases.h"
#include "test_support.h"
#include "window_reference.h"

namespace lumbyte_test {
namespace {

const Exports& api = LoadedExports();

// Every uint16 and int16 value through the default windows, which are the
// fixed rules.
TEST(DefaultWindows, Uint16AndInt16AreTheFixedRules) {
  const std::vector<std::uint16_t> bits = AllUint16Values();
  std::vector<std::int16_t> signed_values(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) signed_values[i] = static_cast<std::int16_t>(i - 32768);
  for (const std::uint8_t fill : kFills) {
    std::vector<std::uint8_t> fixed(bits.size(), fill), windowed(bits.size(), fill);
    api.uint16(bits.data(), fixed.data(), 65536.0);
    ASSERT_EQ(0, api.uint16_window(bits.data(), windowed.data(), 65536.0, 0, 65535));
    EXPECT_EQ(fixed, windowed) << "uint16 (0, 65535)";
    std::fill(fixed.begin(), fixed.end(), fill);
    std::fill(windowed.begin(), windowed.end(), fill);
    api.int16(signed_values.data(), fixed.data(), 65536.0);
    ASSERT_EQ(0, api.int16_window(signed_values.data(), windowed.data(), 65536.0, -32768, 32767));
    EXPECT_EQ(fixed, windowed) << "int16 (-32768, 32767)";
  }
}

// All 2^32 binary32 patterns (a sampled cover under qemu) through
// the window (0, 1): the binary32 rule's bytes.
TEST(DefaultWindows, Real32IsTheFixedRuleOnEveryInput) {
  const std::optional<std::uint32_t> bad = FirstWrongReal32(
      Real32Cover(UnderQemu()), std::size_t{1} << 18,
      [](const float* s, std::uint8_t* d, std::size_t n) {
        EXPECT_EQ(0, api.real32_window(s, d, static_cast<double>(n), 0, 1));
      });
  EXPECT_FALSE(bad) << "first wrong pattern 0x" << std::hex << *bad;
}

// binary64 has too many inputs to try; the neighbourhoods of the half-way
// points, the specials and random values give the same bytes as the fixed
// rule.
TEST(DefaultWindows, Real64IsTheFixedRule) {
  std::vector<double> source = HalfwayNeighbourhoods(512);
  const std::vector<double> samples = Samples<double>(std::size_t{1} << 20, 12);
  source.insert(source.end(), samples.begin(), samples.end());
  std::vector<std::uint8_t> fixed(source.size(), 0x5A), windowed(source.size(), 0xA5);
  api.real64(source.data(), fixed.data(), static_cast<double>(source.size()));
  ASSERT_EQ(0, api.real64_window(source.data(), windowed.data(), static_cast<double>(source.size()), 0, 1));
  EXPECT_EQ(fixed, windowed);
}

struct WindowCase {
  double low, high, x;
  std::uint8_t byte;
};

// Converts one element through the window, into a byte that held another
// value; a failure names the window and the input.
template <typename T>
void ExpectWindowCases(const std::vector<WindowCase>& cases) {
  for (const WindowCase& c : cases) {
    const T x = static_cast<T>(c.x);
    std::uint8_t out = static_cast<std::uint8_t>(~c.byte);
    EXPECT_EQ(0, WindowApi<T>::Convert(&x, &out, 1, c.low, c.high));
    EXPECT_EQ(c.byte, out) << "window (" << c.low << ", " << c.high << "), x " << c.x;
  }
}

TEST(Windows, DocumentedValues) {
  // The CT soft-tissue window (DICOM LINEAR_EXACT c = 40, w = 400): 40 is
  // the tie 127.5, which goes up; inverted, 40 is the same tie.
  const std::vector<WindowCase> ct = {
      {-160, 240, 40, 128}, {-160, 240, 39, 127}, {-160, 240, -160, 0}, {-160, 240, 240, 255},
      {-160, 240, -1000, 0}, {-160, 240, 3000, 255}, {-160, 240, -159, 1}, {240, -160, 40, 128},
      {240, -160, 240, 0}, {240, -160, -160, 255}, {240, -160, 41, 127}, {-0.5, 0.5, 0, 128},
      {39.5, 40.5, 40, 128}, {39, 40, 39, 0}, {39, 40, 40, 255}};
  ExpectWindowCases<std::int16_t>(ct);
  ExpectWindowCases<std::uint16_t>({{0, 4095, 4095, 255}, {0, 4095, 8, 0}, {0, 4095, 9, 1},
                                    {0, 4095, 2048, 128}, {0, 4095, 65535, 255}, {4095, 0, 0, 255},
                                    {0, 510, 1, 1}, {0, 510, 3, 2}, {0.25, 0.75, 0, 0},
                                    {0.25, 0.75, 1, 255}, {70000, 80000, 65535, 0}});
  using L = std::numeric_limits<double>;
  const std::vector<WindowCase> real = {
      {0, 1, 0.5, 128}, {1, 0, 0.25, 191}, {1, 0, 1, 0}, {1, 0, 0, 255}, {1, 0, L::quiet_NaN(), 0},
      {1, 0, L::infinity(), 0}, {1, 0, -L::infinity(), 255}, {0, 1, L::infinity(), 255},
      {-1000, -200, -500, 159}, {0, 4095, 4095, 255}, {0, 4095, -0.0, 0}};
  ExpectWindowCases<float>(real);
  ExpectWindowCases<double>(real);
}

// Bounds that make no window for any source, and for float sources windows
// whose scale is zero or not finite in their precision; each returns its
// documented code and leaves a guard pattern as it was, whatever the count,
// and reads nothing (null pointers with a large count).
TEST(Windows, InvalidWindowsWriteNothing) {
  using L = std::numeric_limits<double>;
  const double nan = L::quiet_NaN(), inf = L::infinity();
  constexpr int kNotFinite = LUMBYTE_WINDOW_BOUND_NOT_FINITE, kEqual = LUMBYTE_WINDOW_EQUAL_BOUNDS,
                kScale = LUMBYTE_WINDOW_SCALE_OUT_OF_RANGE;
  struct Invalid {
    double low, high;
    int code;
  };
  const std::vector<Invalid> invalid = {
      {nan, 1, kNotFinite},  {0, nan, kNotFinite},  {nan, nan, kNotFinite}, {-nan, 1, kNotFinite},
      {L::signaling_NaN(), 1, kNotFinite}, {0, inf, kNotFinite}, {-inf, 0, kNotFinite},
      {inf, -inf, kNotFinite}, {inf, inf, kNotFinite}, {nan, nan, kNotFinite}, {1, 1, kEqual},
      {0.0, -0.0, kEqual},   {-160, -160, kEqual},  {L::denorm_min(), L::denorm_min(), kEqual}};
  // binary32's scale (float16 sources share it), then binary64's.
  const std::vector<Invalid> invalid_float = {
      {-1e300, 1e300, kScale}, {0, 1e-40, kScale}, {1e-300, 2e-300, kScale},
      {-L::max(), L::max(), kScale}};
  const std::vector<Invalid> invalid_double = {
      {-L::max(), L::max(), kScale}, {0, 1e-307, kScale}, {0, L::denorm_min(), kScale}};
  const std::vector<std::uint8_t> guard = {0x5A, 0xA5, 0x00, 0xFF, 0x81, 0x7E, 0x33, 0xCC};
  const float f[8] = {0, 0.5f, 1, -1, NAN, INFINITY, 0.25f, 2};
  const double d[8] = {0, 0.5, 1, -1, NAN, INFINITY, 0.25, 2};
  const std::uint16_t u[8] = {0, 1, 100, 1000, 32768, 65535, 7, 8};
  const std::int16_t s[8] = {0, 1, -100, 1000, -32768, 32767, 7, 8};
  const std::uint16_t h[8] = {0, 0x3800, 0x3C00, 0xBC00, 0x7E00, 0x7C00, 0x3400, 0x4000};
  const auto check = [&](const char* what, const Invalid& w, auto convert) {
    for (const double count : {8.0, 0.0, -1.0, nan}) {
      std::vector<std::uint8_t> out = guard;
      EXPECT_EQ(w.code, convert(out.data(), count, w.low, w.high))
          << what << " (" << w.low << ", " << w.high << ") count " << count;
      EXPECT_EQ(guard, out) << what << " (" << w.low << ", " << w.high << ") count " << count;
    }
  };
  const auto real32 = [&](std::uint8_t* o, double n, double a, double b) { return api.real32_window(f, o, n, a, b); };
  const auto real16 = [&](std::uint8_t* o, double n, double a, double b) { return api.real16_window(h, o, n, a, b); };
  const auto real64 = [&](std::uint8_t* o, double n, double a, double b) { return api.real64_window(d, o, n, a, b); };
  for (const Invalid& w : invalid) {
    check("real32", w, real32);
    check("real16", w, real16);
    check("real64", w, real64);
    check("uint16", w, [&](std::uint8_t* o, double n, double a, double b) { return api.uint16_window(u, o, n, a, b); });
    check("int16", w, [&](std::uint8_t* o, double n, double a, double b) { return api.int16_window(s, o, n, a, b); });
    EXPECT_EQ(w.code, api.uint16_window(nullptr, nullptr, 1e6, w.low, w.high));
    EXPECT_EQ(w.code, api.int16_window(nullptr, nullptr, 1e6, w.low, w.high));
    EXPECT_EQ(w.code, api.real32_window(nullptr, nullptr, 1e6, w.low, w.high));
    EXPECT_EQ(w.code, api.real16_window(nullptr, nullptr, 1e6, w.low, w.high));
    EXPECT_EQ(w.code, api.real64_window(nullptr, nullptr, 1e6, w.low, w.high));
  }
  for (const Invalid& w : invalid_float) {
    check("real32", w, real32);
    check("real16", w, real16);
    EXPECT_EQ(w.code, api.real32_window(nullptr, nullptr, 1e6, w.low, w.high));
  }
  for (const Invalid& w : invalid_double) {
    check("real64", w, real64);
    EXPECT_EQ(w.code, api.real64_window(nullptr, nullptr, 1e6, w.low, w.high));
  }
  // Windows that are valid for the integer sources (and binary64) however
  // narrow or wide.
  std::vector<std::uint8_t> out = guard;
  EXPECT_EQ(0, api.uint16_window(u, out.data(), 8, -L::max(), L::max()));
  EXPECT_EQ(0, api.int16_window(s, out.data(), 8, 0, L::denorm_min()));
  EXPECT_EQ(0, api.real64_window(d, out.data(), 8, -1e300, 1e300));
}

// float16 windows are binary32 windows on the widened values: every pattern
// through a table of windows and random ones (some invalid in binary32)
// gives the bytes and the return value of lumbyte_real32_window.
TEST(Windows, Real16IsReal32OfTheValues) {
  std::vector<std::pair<double, double>> windows = {
      {0, 1}, {1, 0}, {0, 4095}, {-65504, 65504}, {-1, 1e-6}, {6e-8, 0}, {0.5, 0.5 + 1.0 / 65536},
      {-160, 240}, {-1e30, 1e30}, {-1e300, 1e300}, {0, 1e-40}, {2, 2}, {0, INFINITY}};
  std::mt19937_64 rng(1616);
  std::uniform_real_distribution<double> exponent(-30, 20);
  for (int i = 0; i < (UnderQemu() ? 4 : 40); ++i) {
    const double a = (rng() % 2 ? -1 : 1) * std::exp2(exponent(rng));
    windows.push_back({a, a + (rng() % 2 ? -1 : 1) * std::exp2(exponent(rng))});
  }
  const std::vector<std::uint16_t> bits = AllUint16Values();
  std::vector<float> values(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) values[i] = Binary16Value(bits[i]);
  for (const auto& [low, high] : windows) {
    std::vector<std::uint8_t> half(bits.size(), 0x5A), single(bits.size(), 0x5A);
    const int code = api.real16_window(bits.data(), half.data(), 65536.0, low, high);
    EXPECT_EQ(api.real32_window(values.data(), single.data(), 65536.0, low, high), code)
        << "(" << low << ", " << high << ")";
    EXPECT_EQ(single, half) << "(" << low << ", " << high << ")";
  }
}

// A valid window with nothing to convert touches no memory and returns 0.
TEST(Windows, NothingToConvert) {
  for (const double count : {0.0, 0.5, -1.0, std::numeric_limits<double>::quiet_NaN(), 1e300}) {
    EXPECT_EQ(0, api.real32_window(nullptr, nullptr, count, 0, 1));
    EXPECT_EQ(0, api.real64_window(nullptr, nullptr, count, 1, 0));
    EXPECT_EQ(0, api.uint16_window(nullptr, nullptr, count, 0.5, 9));
    EXPECT_EQ(0, api.int16_window(nullptr, nullptr, count, -9, 0.5));
    EXPECT_EQ(0, api.real16_window(nullptr, nullptr, count, 0, 1));
  }
}

// Integer windows through the exports: every 61st width (every 997th under
// an emulator) with every t in [0, d], both directions and sources, against
// the integer reference, in calls large enough to run in parallel.
TEST(Windows, IntegerWindowsThroughTheExports) {
  const std::int64_t stride = UnderQemu() ? 997 : 61;
  std::atomic<std::int64_t> wrong{0};
  tbb::parallel_for(std::int64_t{1}, std::int64_t{65536}, stride, [&](std::int64_t d) {
    std::vector<std::uint8_t> by_t(static_cast<std::size_t>(d) + 1), out;
    IntegerWindowBytes(d, by_t.data());
    for (const bool is_int16 : {false, true}) {
      const std::int64_t lowest = is_int16 ? -32768 : 0;
      const std::int64_t low = lowest + (d * 7919) % (65536 - d);
      std::vector<std::uint16_t> bits(static_cast<std::size_t>(d) + 1);
      for (std::size_t t = 0; t < bits.size(); ++t) bits[t] = static_cast<std::uint16_t>(low + static_cast<std::int64_t>(t));
      for (const bool inverted : {false, true}) {
        out.assign(bits.size(), d % 2 ? 0x00 : 0xFF);
        const double l = static_cast<double>(inverted ? low + d : low);
        const double h = static_cast<double>(inverted ? low : low + d);
        const int status =
            is_int16 ? api.int16_window(reinterpret_cast<const std::int16_t*>(bits.data()), out.data(),
                                        static_cast<double>(bits.size()), l, h)
                     : api.uint16_window(bits.data(), out.data(), static_cast<double>(bits.size()), l, h);
        EXPECT_EQ(0, status);
        for (std::size_t t = 0; t < bits.size(); ++t) {
          if (out[t] != by_t[inverted ? bits.size() - 1 - t : t]) {
            ADD_FAILURE() << (is_int16 ? "int16" : "uint16") << " window (" << l << ", " << h
                          << "), x " << low + static_cast<std::int64_t>(t) << ": got " << int(out[t]);
            ++wrong;
            break;
          }
        }
      }
    }
  });
  EXPECT_EQ(0, wrong.load());
}

// Random windows, integer bounds or not, through the exports: every input
// against exact integer arithmetic.
TEST(Windows, RandomIntegerWindowsThroughTheExports) {
  std::mt19937_64 rng(1989);
  std::uniform_real_distribution<double> low(-70000, 70000), log_width(-3, 17);
  for (int i = 0; i < (UnderQemu() ? 4 : 48); ++i) {
    const double l = low(rng), h = l + (rng() % 2 ? 1 : -1) * std::exp2(log_width(rng));
    for (const bool is_int16 : {false, true}) {
      const std::int64_t first = is_int16 ? -32768 : 0;
      const std::vector<std::uint8_t> expected = ExactIntegerWindow(l, h).AllBytes(first);
      std::vector<std::uint16_t> source(65536);
      for (std::size_t j = 0; j < source.size(); ++j) source[j] = static_cast<std::uint16_t>(first + static_cast<std::int64_t>(j));
      std::vector<std::uint8_t> out(65536, static_cast<std::uint8_t>(i));
      EXPECT_EQ(0, is_int16 ? api.int16_window(reinterpret_cast<const std::int16_t*>(source.data()),
                                               out.data(), 65536, l, h)
                            : api.uint16_window(source.data(), out.data(), 65536, l, h));
      EXPECT_EQ(expected, out) << (is_int16 ? "int16" : "uint16") << " window (" << l << ", " << h << ")";
    }
  }
}

// A float window other than the default through the export, on the sampled
// binary32 cover (every 997th pattern under qemu; the kernels' tests
// go through all 2^32 inputs), and a binary64 one over values spread
// across it.
TEST(Windows, FloatWindowsThroughTheExports) {
  const FloatWindow<float> w32(0, 4095);
  const auto rule = [w32](float x) { return ReferenceReal32Window(x, w32); };
  const Real32Runs runs = Real32Runs::OfMonotone(rule);
  const std::optional<std::uint32_t> bad = FirstWrongReal32(
      Real32Cover(true, &runs, rule, UnderQemu() ? 997 : 61), std::size_t{1} << 18,
      [](const float* s, std::uint8_t* d, std::size_t n) {
        EXPECT_EQ(0, api.real32_window(s, d, static_cast<double>(n), 0, 4095));
      });
  EXPECT_FALSE(bad) << "(0, 4095): first wrong pattern 0x" << std::hex << *bad;

  const FloatWindow<double> w64(-1000.5, 400.25);
  std::vector<double> source = HalfwayNeighbourhoods(64);
  for (double& x : source) x = -1000.5 + x * 1400.75;
  std::vector<std::uint8_t> out(source.size(), 0x5A);
  ASSERT_EQ(0, api.real64_window(source.data(), out.data(), static_cast<double>(source.size()),
                                 -1000.5, 400.25));
  EXPECT_EQ(0u, CountMismatches(source.data(), out.data(), source.size(),
                                [w64](double x) { return ReferenceReal64Window(x, w64); }));
}

}  // namespace
}  // namespace lumbyte_test
