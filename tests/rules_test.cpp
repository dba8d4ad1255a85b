// SPDX-License-Identifier: Apache-2.0
// The per-element rules through the exports: every uint16 and int16 value,
// every binary32 bit pattern, and the neighbourhood of every binary64
// half-way point, against the reference and the documented values.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "cases.h"
#include "test_support.h"

namespace lumbyte_test {
namespace {

const Exports& api = LoadedExports();

template <typename T>
struct Case {
  T in;
  std::uint8_t out;
};

// Each case converted alone, into a byte filled first with a value other
// than the expected one, so that a result left unwritten cannot pass.
template <typename T, std::size_t N>
void ExpectCases(const Case<T> (&cases)[N]) {
  for (const Case<T>& c : cases) {
    std::uint8_t out = static_cast<std::uint8_t>(~c.out);
    Api<T>::Convert(&c.in, &out, 1.0);
    EXPECT_EQ(c.out, out) << c.in;
  }
}

// Converts all of `source` into a fresh destination filled with `fill`.
template <typename T>
std::vector<std::uint8_t> ConvertAll(const std::vector<T>& source,
                                     std::uint8_t fill) {
  std::vector<std::uint8_t> out(source.size(), fill);
  Api<T>::Convert(source.data(), out.data(), static_cast<double>(source.size()));
  return out;
}

TEST(Uint16Rule, AllValues) {
  const std::vector<std::uint16_t> source = AllUint16Values();
  for (std::uint8_t fill : kFills) {
    const std::vector<std::uint8_t> out = ConvertAll(source, fill);
    ASSERT_EQ(0u, CountMismatches(source.data(), out.data(), source.size()));

    // Each output k in 1..254 covers exactly 257 inputs, 0 and 255 cover 129.
    std::vector<int> covered(256, 0);
    for (std::uint8_t b : out) ++covered[b];
    EXPECT_EQ(129, covered[0]);
    EXPECT_EQ(129, covered[255]);
    for (int k = 1; k < 255; ++k) EXPECT_EQ(257, covered[k]) << k;
  }
}

TEST(Uint16Rule, DocumentedValues) {
  const Case<std::uint16_t> cases[] = {
      {0, 0},       {128, 0},     {129, 1},     {385, 1},     {386, 2},
      {32767, 127}, {32768, 128}, {65406, 254}, {65407, 255}, {65535, 255}};
  ExpectCases(cases);
}

TEST(Int16Rule, AllValues) {
  std::vector<std::int16_t> source(65536);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::int16_t>(i - 32768);
  for (std::uint8_t fill : kFills) {
    const std::vector<std::uint8_t> out = ConvertAll(source, fill);
    ASSERT_EQ(0u, CountMismatches(source.data(), out.data(), source.size()));
  }
}

TEST(Int16Rule, DocumentedValues) {
  const Case<std::int16_t> cases[] = {
      {-32768, 0}, {-32640, 0}, {-32639, 1}, {-1, 127}, {0, 128}, {32638, 254}, {32639, 255}, {32767, 255}};
  ExpectCases(cases);
}

// float16 bits: all 65,536 through lumbyte_real16 give what lumbyte_real32
// gives for their values (widened in the test from the bits' fields), and
// the reference's bytes; and the documented values.
TEST(Real16Rule, AllPatternsAreReal32OfTheirValues) {
  const std::vector<std::uint16_t> bits = AllUint16Values();
  std::vector<float> values(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) values[i] = Binary16Value(bits[i]);
  for (const std::uint8_t fill : kFills) {
    std::vector<std::uint8_t> half(bits.size(), fill), single(bits.size(), fill);
    api.real16(bits.data(), half.data(), 65536.0);
    api.real32(values.data(), single.data(), 65536.0);
    EXPECT_EQ(single, half);
    EXPECT_EQ(0u, CountMismatches(bits.data(), half.data(), bits.size(),
                                  [](std::uint16_t h) { return ReferenceReal16(h); }));
  }
  const struct {
    std::uint16_t bits;
    std::uint8_t out;
  } cases[] = {
      {0x0000, 0},   {0x8000, 0},   {0x3C00, 255}, {0x3800, 128},  // 0, -0, 1, 0.5
      {0x7C00, 255}, {0xFC00, 0},   {0x7E00, 0},   {0xFE00, 0},    // inf, -inf, NaNs
      {0x7C01, 0},   {0xFFFF, 0},   {0x7BFF, 255}, {0xBC00, 0},    // sNaN, -NaN, max, -1
      {0x0001, 0},   {0x03FF, 0},   {0x1805, 1},   {0x1804, 0},    // subnormals, about 1/510
      {0x3BFE, 255}, {0x3BF0, 253},                                  // 0.999, 0.9921875
  };
  for (const auto& c : cases) {
    std::uint8_t out = static_cast<std::uint8_t>(~c.out);
    api.real16(&c.bits, &out, 1.0);
    EXPECT_EQ(c.out, out) << "bits 0x" << std::hex << c.bits;
  }
}

TEST(Real32Rule, DocumentedValues) {
  using L = std::numeric_limits<float>;
  const Case<float> cases[] = {
      {L::quiet_NaN(), 0},   {-L::quiet_NaN(), 0},
      {L::signaling_NaN(), 0}, {L::infinity(), 255},
      {-L::infinity(), 0},   {-0.0f, 0},
      {-1.0f, 0},            {2.0f, 255},
      {1.0f, 255},           {L::denorm_min(), 0},
      {0.5f, 128},           {FloatFromBits(0x3B008080), 1},
      {FloatFromBits(0x3F010101), 129}, {L::max(), 255},
      {-L::max(), 0},
  };
  ExpectCases(cases);
}

// All 2^32 patterns (a sampled cover under qemu), in calls large
// enough to run in parallel. The same values also go through the binary64
// export: it must agree with the binary32 rule except on exactly the 128
// inputs where the binary32 roundings carry up, where it gives one less.
TEST(Real32Rule, AllBitPatterns) {
  const Real32Cover cover(UnderQemu());
  const std::size_t kBlock = std::size_t{1} << 18;
  const std::optional<std::uint32_t> bad32 = FirstWrongReal32(
      cover, kBlock, [](const float* s, std::uint8_t* d, std::size_t n) {
        api.real32(s, d, static_cast<double>(n));
      });
  EXPECT_FALSE(bad32) << "real32: first wrong pattern 0x" << std::hex << *bad32;

  std::vector<Real32Exception> carries;
  for (const std::uint32_t bits : CarryPatterns()) {
    carries.push_back({bits, static_cast<std::uint8_t>(ReferenceReal32(FloatFromBits(bits)) - 1)});
  }
  std::sort(carries.begin(), carries.end(),
            [](const Real32Exception& a, const Real32Exception& b) { return a.bits < b.bits; });
  const std::optional<std::uint32_t> bad64 = FirstWrongReal32(
      cover, kBlock,
      [widened = std::vector<double>()](const float* s, std::uint8_t* d, std::size_t n) mutable {
        widened.assign(s, s + n);
        api.real64(widened.data(), d, static_cast<double>(n));
      },
      carries);
  EXPECT_FALSE(bad64) << "real64: first wrong pattern 0x" << std::hex << *bad64;
}

// Sign of x*510 - (2k - 1), exactly: x lies above, on or below the exact
// half-way point (k - 0.5)/255.
int SideOfHalfway(double x, int k) {
  const double r = std::fma(x, 510.0, -(2.0 * k - 1.0));
  return (r > 0) - (r < 0);
}

TEST(Real64Rule, DocumentedValues) {
  using L = std::numeric_limits<double>;
  const Case<double> cases[] = {
      {L::quiet_NaN(), 0}, {L::infinity(), 255}, {-L::infinity(), 0},
      {-0.0, 0},           {-1.0, 0},            {2.0, 255},
      {1.0, 255},          {L::denorm_min(), 0}, {0.5, 128},
      {L::max(), 255},     {-L::max(), 0},
      // 0x3B008080 as a double: binary64 holds 1 - 2^-25 exactly.
      {static_cast<double>(FloatFromBits(0x3B008080)), 0},
      {static_cast<double>(FloatFromBits(0x3F010101)), 128},
  };
  ExpectCases(cases);
}

// Around every half-way point (k - 0.5)/255: the value nearest to it gives
// k, values above it give k, values far enough below give k - 1, and for
// exactly 128 of the k the largest value below it already gives k.
TEST(Real64Rule, AroundEveryHalfwayPoint) {
  const int kUlps = 512;
  const std::size_t kBlock = 2 * kUlps + 1;
  const std::vector<double> source = HalfwayNeighbourhoods(kUlps);
  for (std::uint8_t fill : kFills) {
    const std::vector<std::uint8_t> out = ConvertAll(source, fill);
    ASSERT_EQ(0u, CountMismatches(source.data(), out.data(), source.size()));
    int carried = 0;
    for (int k = 1; k <= 255; ++k) {
      const std::size_t first = (k - 1) * kBlock;
      const double nearest = source[first + kUlps];
      EXPECT_EQ(k, out[first + kUlps]) << "nearest to the half-way point, k " << k;
      double largest_below = nearest;
      if (SideOfHalfway(largest_below, k) >= 0) {
        largest_below = std::nextafter(nearest, 0.0);
      }
      for (std::size_t i = first; i < first + kBlock; ++i) {
        const int side = SideOfHalfway(source[i], k);
        if (side >= 0) {
          EXPECT_EQ(k, out[i]) << source[i];
        } else if (source[i] < largest_below) {
          EXPECT_EQ(k - 1, out[i]) << source[i];
        } else {
          EXPECT_TRUE(out[i] == k - 1 || out[i] == k) << source[i];
          carried += out[i] == k;
        }
      }
    }
    EXPECT_EQ(128, carried);
  }
}

TEST(Real64Rule, RandomValues) {
  const std::size_t n = std::size_t{1} << 22;
  const std::vector<double> source = Samples<double>(n, 11);
  for (std::uint8_t fill : kFills) {
    const std::vector<std::uint8_t> out = ConvertAll(source, fill);
    EXPECT_EQ(0u, CountMismatches(source.data(), out.data(), n));
  }
}

}  // namespace
}  // namespace lumbyte_test
