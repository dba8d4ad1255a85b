// SPDX-License-Identifier: Apache-2.0
// The count conversion on its own, for counts no buffer could hold: exact
// truncation all the way to 2^64, from the bits alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "entry/convert_to_8.h"

namespace {

// What the conversion must give: truncation where it is defined, else 0.
std::size_t Expected(double count) {
  if (!(count >= 1.0 && count < 18446744073709551616.0)) return 0;
  return static_cast<std::size_t>(count);
}

TEST(ElementCountTest, LargeCountsAreTruncatedExactly) {
  static_assert(sizeof(std::size_t) == 8, "these cases assume a 64-bit size_t");
  struct Case { double count; std::size_t n; };
  const Case cases[] = {
      {4503599627370496.0, std::size_t{1} << 52},            // 2^52: the shift turns
      {4503599627370497.0, (std::size_t{1} << 52) + 1},
      {2251799813685248.5, std::size_t{1} << 51},            // a fraction at 2^51
      {9007199254740993.0, std::size_t{1} << 53},            // the literal rounds to 2^53
      {9223372036854775808.0, std::size_t{1} << 63},         // 2^63
      {18446744073709549568.0, 18446744073709549568u},       // largest below 2^64
      {18446744073709551616.0, 0},                           // 2^64
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.n, lumbyte::ElementCount(c.count)) << std::hexfloat << c.count;
  }
}

// Every exponent, random fractions and signs, against the defined cast.
TEST(ElementCountTest, AgreesWithTheCastOnRandomBitPatterns) {
  std::mt19937_64 rng(20261223);
  for (int i = 0; i < 1 << 20; ++i) {
    const std::uint64_t bits = rng();
    double count;
    std::memcpy(&count, &bits, sizeof count);
    // Half of them with an exponent in the interesting span, 2^-2 .. 2^66.
    if (i & 1) {
      const std::uint64_t exponent = 1021 + rng() % 69;
      std::uint64_t b = (bits & ~(std::uint64_t{0x7FF} << 52)) | (exponent << 52);
      std::memcpy(&count, &b, sizeof count);
    }
    ASSERT_EQ(Expected(count), lumbyte::ElementCount(count)) << std::hexfloat << count;
  }
}

}  // namespace
