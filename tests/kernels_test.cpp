// Every kernel set this CPU can run, against the reference by brute force:
// every binary32 pattern, every uint16 value, the binary64 half-way points,
// and every short length at several misalignments against guard pages.
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <cmath>
#include <string>
#include <vector>

#include "convert_to_8_from.h"
#include "guarded_buffer.h"
#include "kernels.h"
#include "reference.h"

namespace lumbyte_test {
namespace {

using lumbyte::KernelSet;

std::vector<const KernelSet*> SupportedSets() {
  std::size_t count = 0;
  const KernelSet* const* all = lumbyte::AllKernelSets(&count);
  std::vector<const KernelSet*> sets;
  for (std::size_t i = 0; i < count; ++i) {
    if (lumbyte::IsSupported(*all[i])) sets.push_back(all[i]);
  }
  return sets;
}

class KernelTest : public ::testing::TestWithParam<const KernelSet*> {
 protected:
  const KernelSet& set() const { return *GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(
    Supported, KernelTest, ::testing::ValuesIn(SupportedSets()),
    [](const ::testing::TestParamInfo<const KernelSet*>& param) {
      return std::string(param.param->name);
    });

TEST(KernelChoice, ActiveSetIsTheLastSupported) {
  EXPECT_EQ(SupportedSets().back(), &lumbyte::ActiveKernelSet());
  std::printf("kernels this CPU supports:");
  for (const KernelSet* s : SupportedSets()) std::printf(" %s", s->name);
  std::printf("\n");
}

// In blocks of 64 Ki patterns spread over threads: each block is one
// kernel call, so block heads and tails are in every call.
TEST_P(KernelTest, Real32AllBitPatterns) {
  const std::size_t kBlock = std::size_t{1} << 16;
  std::atomic<std::uint64_t> first_bad{~std::uint64_t{0}};
  tbb::parallel_for(
      tbb::blocked_range<std::uint64_t>(0, (std::uint64_t{1} << 32) / kBlock),
      [&](const tbb::blocked_range<std::uint64_t>& r) {
        std::vector<float> source(kBlock);
        std::vector<std::uint8_t> out(kBlock);
        for (std::uint64_t b = r.begin(); b != r.end(); ++b) {
          for (std::size_t i = 0; i < kBlock; ++i) {
            source[i] = FloatFromBits(static_cast<std::uint32_t>(b * kBlock + i));
          }
          set().real32(source.data(), out.data(), kBlock);
          for (std::size_t i = 0; i < kBlock; ++i) {
            if (out[i] != ReferenceReal32(source[i])) {
              std::uint64_t bits = b * kBlock + i, seen = first_bad.load();
              while (bits < seen && !first_bad.compare_exchange_weak(seen, bits)) {
              }
              break;
            }
          }
        }
      });
  const std::uint64_t bad = first_bad.load();
  if (bad != ~std::uint64_t{0}) {
    const float x = FloatFromBits(static_cast<std::uint32_t>(bad));
    std::uint8_t got = 0;
    set().real32(&x, &got, 1);
    FAIL() << "bits 0x" << std::hex << bad << std::dec << " (" << x
           << "): got " << int(got) << ", expected "
           << int(ReferenceReal32(x));
  }
}

TEST_P(KernelTest, Uint16AllValues) {
  std::vector<unsigned short> source(65536);
  for (std::size_t i = 0; i < source.size(); ++i) {
    source[i] = static_cast<unsigned short>(i);
  }
  std::vector<std::uint8_t> out(source.size());
  set().uint16(source.data(), out.data(), source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    ASSERT_EQ(ReferenceUint16(source[i]), out[i]) << i;
  }
}

TEST_P(KernelTest, Real64AroundHalfwayPointsAndSpecials) {
  std::vector<double> source = {
      0.0, -0.0, 1.0, 0.5, -1.0, 2.0, INFINITY, -INFINITY, NAN, -NAN,
      std::numeric_limits<double>::signaling_NaN(), DBL_MAX, -DBL_MAX,
      DBL_MIN, std::numeric_limits<double>::denorm_min()};
  for (int k = 0; k <= 256; ++k) {
    double x = (2.0 * k - 1.0) / 510.0;
    for (int i = 0; i < 64; ++i) x = std::nextafter(x, -1.0);
    for (int i = 0; i < 129; ++i, x = std::nextafter(x, 2.0)) {
      source.push_back(x);
    }
  }
  std::vector<std::uint8_t> out(source.size());
  set().real64(source.data(), out.data(), source.size());
  for (std::size_t i = 0; i < source.size(); ++i) {
    ASSERT_EQ(ReferenceReal64(source[i]), out[i]) << source[i];
  }
}

// Special values at every position of every vector, for every length up to
// 256 and four misalignments: the tail and head handling, and nothing read
// or written outside [0, n).
template <typename T, typename Kernel>
void CheckLengths(Kernel kernel) {
  std::vector<T> values;
  if constexpr (std::is_floating_point<T>::value) {
    values = {T(0.5), NAN, T(1), -INFINITY, T(0.25), INFINITY, T(-0.0),
              T(0.999), T(2), T(0.0019607842)};
  } else {
    values = {0, 65535, 128, 129, 32768, 65406, 65407, 386};
  }
  for (std::size_t n = 0; n <= 256; ++n) {
    for (std::size_t misalign = 0; misalign < 4; ++misalign) {
      for (Flush flush : {Flush::kEnd, Flush::kStart}) {
        GuardedBuffer<T> source(n, flush, misalign * sizeof(T));
        GuardedBuffer<std::uint8_t> out(n, flush, misalign);
        for (std::size_t i = 0; i < n; ++i) {
          source[i] = values[(i * 7 + n) % values.size()];
          out[i] = 0x5A;
        }
        kernel(source.data(), out.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(Reference(source[i]), out[i])
              << "n " << n << " i " << i << " misalign " << misalign;
        }
      }
    }
  }
}

TEST_P(KernelTest, EveryShortLengthAndMisalignment) {
  CheckLengths<float>(set().real32);
  CheckLengths<double>(set().real64);
  CheckLengths<std::uint16_t>(set().uint16);
}

// The loop body writes exactly the bytes of the sub-range it is given.
TEST(ConvertTo8FromT, WritesOnlyItsSubRange) {
  const std::vector<float> source(64, 1.0f);
  const struct {
    std::size_t begin, end;
  } ranges[] = {{0, 0}, {5, 5}, {5, 9}, {0, 1}, {63, 64}, {3, 61}, {0, 64}};
  for (const auto& r : ranges) {
    std::vector<std::uint8_t> out(64, 0x5A);
    const lumbyte::ConvertTo8FromT<float> body(source.data(), out.data());
    body(tbb::blocked_range<std::size_t>(r.begin, r.end));
    for (std::size_t i = 0; i < out.size(); ++i) {
      const bool inside = i >= r.begin && i < r.end;
      EXPECT_EQ(inside ? 255 : 0x5A, out[i])
          << "[" << r.begin << ", " << r.end << ") byte " << i;
    }
  }
}

}  // namespace
}  // namespace lumbyte_test
