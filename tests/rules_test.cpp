// The per-element rules through the exports: every uint16 value, every
// binary32 bit pattern, and the neighbourhood of every binary64 half-way
// point, against the reference and the documented values.
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <vector>

#include "test_support.h"

namespace lumbyte_test {
namespace {

const Exports& api = LoadedExports();

TEST(Uint16Rule, AllValues) {
  std::vector<std::uint16_t> source(65536);
  for (std::size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<std::uint16_t>(i);
  }
  std::vector<std::uint8_t> out(source.size());
  api.uint16(source.data(), out.data(), 65536.0);
  ASSERT_EQ(0u, CountMismatches(source.data(), out.data(), source.size()));

  // Each output k in 1..254 covers exactly 257 inputs, 0 and 255 cover 129.
  std::vector<int> covered(256, 0);
  for (std::uint8_t b : out) ++covered[b];
  EXPECT_EQ(129, covered[0]);
  EXPECT_EQ(129, covered[255]);
  for (int k = 1; k < 255; ++k) EXPECT_EQ(257, covered[k]) << k;
}

TEST(Uint16Rule, DocumentedValues) {
  const struct {
    std::uint16_t in;
    std::uint8_t out;
  } cases[] = {{0, 0},       {128, 0},     {129, 1},     {385, 1},
               {386, 2},     {32767, 127}, {32768, 128}, {65406, 254},
               {65407, 255}, {65535, 255}};
  for (const auto& c : cases) {
    std::uint8_t out = 0;
    api.uint16(&c.in, &out, 1.0);
    EXPECT_EQ(c.out, out) << c.in;
  }
}

TEST(Real32Rule, DocumentedValues) {
  using L = std::numeric_limits<float>;
  const struct {
    float in;
    std::uint8_t out;
  } cases[] = {
      {L::quiet_NaN(), 0},   {-L::quiet_NaN(), 0},
      {L::signaling_NaN(), 0}, {L::infinity(), 255},
      {-L::infinity(), 0},   {-0.0f, 0},
      {-1.0f, 0},            {2.0f, 255},
      {1.0f, 255},           {L::denorm_min(), 0},
      {0.5f, 128},           {FloatFromBits(0x3B008080), 1},
      {FloatFromBits(0x3F010101), 129}, {L::max(), 255},
      {-L::max(), 0},
  };
  for (const auto& c : cases) {
    std::uint8_t out = 0;
    api.real32(&c.in, &out, 1.0);
    EXPECT_EQ(c.out, out) << c.in;
  }
}

// All 2^32 patterns, in calls large enough to run in parallel. The same
// values also go through the binary64 rule: the two must differ on exactly
// the 128 inputs where the binary32 roundings carry up, by one.
TEST(Real32Rule, AllBitPatterns) {
  const std::size_t kChunk = std::size_t{1} << 24;
  std::vector<float> source(kChunk);
  std::vector<double> widened(kChunk);
  std::vector<std::uint8_t> out32(kChunk), out64(kChunk);
  std::set<std::uint32_t> carried;
  std::size_t mismatches = 0;
  for (std::uint64_t base = 0; base < (std::uint64_t{1} << 32);
       base += kChunk) {
    tbb::parallel_for(std::size_t{0}, kChunk, [&](std::size_t i) {
      source[i] = FloatFromBits(static_cast<std::uint32_t>(base + i));
      widened[i] = static_cast<double>(source[i]);
    });
    api.real32(source.data(), out32.data(), static_cast<double>(kChunk));
    api.real64(widened.data(), out64.data(), static_cast<double>(kChunk));
    mismatches += CountMismatches(source.data(), out32.data(), kChunk);
    for (std::size_t i = 0; i < kChunk; ++i) {
      if (out32[i] != out64[i]) {
        EXPECT_EQ(out64[i] + 1, out32[i]) << std::hex << base + i;
        carried.insert(static_cast<std::uint32_t>(base + i));
      }
    }
    if (mismatches > 0) break;
  }
  EXPECT_EQ(0u, mismatches);
  std::set<std::uint32_t> expected = {0x3B008080};
  for (std::uint32_t j = 1; j <= 127; ++j) expected.insert(0x3F000000 + j * 0x010101);
  EXPECT_EQ(expected, carried);
}

// Sign of x*510 - (2k - 1), exactly: x lies above, on or below the exact
// half-way point (k - 0.5)/255.
int SideOfHalfway(double x, int k) {
  const double r = std::fma(x, 510.0, -(2.0 * k - 1.0));
  return (r > 0) - (r < 0);
}

TEST(Real64Rule, DocumentedValues) {
  using L = std::numeric_limits<double>;
  const struct {
    double in;
    std::uint8_t out;
  } cases[] = {
      {L::quiet_NaN(), 0}, {L::infinity(), 255}, {-L::infinity(), 0},
      {-0.0, 0},           {-1.0, 0},            {2.0, 255},
      {1.0, 255},          {L::denorm_min(), 0}, {0.5, 128},
      {L::max(), 255},     {-L::max(), 0},
      // 0x3B008080 as a double: binary64 holds 1 - 2^-25 exactly.
      {static_cast<double>(FloatFromBits(0x3B008080)), 0},
      {static_cast<double>(FloatFromBits(0x3F010101)), 128},
  };
  for (const auto& c : cases) {
    std::uint8_t out = 0;
    api.real64(&c.in, &out, 1.0);
    EXPECT_EQ(c.out, out) << c.in;
  }
}

// Around every half-way point (k - 0.5)/255: the value nearest to it gives
// k, values above it give k, values far enough below give k - 1, and for
// exactly 128 of the k the largest value below it already gives k.
TEST(Real64Rule, AroundEveryHalfwayPoint) {
  const int kUlps = 512;
  int carried = 0;
  for (int k = 1; k <= 255; ++k) {
    const double nearest = (2.0 * k - 1.0) / 510.0;  // correctly rounded
    std::vector<double> source;
    double x = nearest;
    for (int i = 0; i < kUlps; ++i) x = std::nextafter(x, 0.0);
    for (int i = 0; i < 2 * kUlps + 1; ++i) {
      source.push_back(x);
      x = std::nextafter(x, 2.0);
    }
    std::vector<std::uint8_t> out(source.size());
    api.real64(source.data(), out.data(), static_cast<double>(source.size()));
    ASSERT_EQ(0u, CountMismatches(source.data(), out.data(), source.size()))
        << "k " << k;
    EXPECT_EQ(k, out[kUlps]) << "nearest to the half-way point, k " << k;
    double largest_below = nearest;
    if (SideOfHalfway(largest_below, k) >= 0) {
      largest_below = std::nextafter(nearest, 0.0);
    }
    for (std::size_t i = 0; i < source.size(); ++i) {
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

TEST(Real64Rule, RandomValues) {
  const std::size_t n = std::size_t{1} << 22;
  const std::vector<double> source = Samples<double>(n, 11);
  std::vector<std::uint8_t> out(n);
  api.real64(source.data(), out.data(), static_cast<double>(n));
  EXPECT_EQ(0u, CountMismatches(source.data(), out.data(), n));
}

}  // namespace
}  // namespace lumbyte_test
