// SPDX-License-Identifier: Apache-2.0
// The curves' bytes are the same on every platform and kernel set: for a
// table of curves, a hash of the bytes of every 16-bit pattern, of every
// 4099th binary32 pattern and of a fixed sequence of binary64 values,
// against the hashes of the native build, whose bytes curve_test proves
// against MPFR. Needs nothing but the library, so that the cross builds
// (aarch64 under qemu, the Windows DLL under Wine) run it.
//
// LUMBYTE_PRINT_CURVE_HASHES=1 prints the table's hashes instead of
// checking them.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#  include <xmmintrin.h>
#endif

#include "cases.h"
#include "host_library.h"

namespace lumbyte_test {
namespace {

struct Row {
  int type;
  double low, high;
  int kind;
  double a;
  std::uint64_t hash;
};

constexpr int kU16 = LUMBYTE_SOURCE_UINT16, kI16 = LUMBYTE_SOURCE_INT16, kF16 = LUMBYTE_SOURCE_REAL16,
              kF32 = LUMBYTE_SOURCE_REAL32, kF64 = LUMBYTE_SOURCE_REAL64;

// clang-format off
const Row kRows[] = {
#include "curve_bytes_hashes.inc"
};
// clang-format on

std::uint64_t Fnv(std::uint64_t h, const std::uint8_t* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
  return h;
}

std::uint64_t SplitMix(std::uint64_t* state) {
  std::uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::uint64_t HashOf(const Row& r) {
  void* const lib = Library().native_handle();
  static const auto prepare = FIND_EXPORT(lib, lumbyte_curve_prepare);
  static const auto u16 = FIND_EXPORT(lib, lumbyte_uint16_curve);
  static const auto i16 = FIND_EXPORT(lib, lumbyte_int16_curve);
  static const auto f16 = FIND_EXPORT(lib, lumbyte_real16_curve);
  static const auto f32 = FIND_EXPORT(lib, lumbyte_real32_curve);
  static const auto f64 = FIND_EXPORT(lib, lumbyte_real64_curve);
  if (!prepare || !u16 || !i16 || !f16 || !f32 || !f64) std::abort();
  static lumbyte_curve curve;
  if (prepare(&curve, r.type, r.low, r.high, r.kind, r.a) != 0) return 0;
  std::uint64_t h = 0xcbf29ce484222325ULL;
  if (r.type == kU16 || r.type == kI16 || r.type == kF16) {
    std::vector<std::uint16_t> in(65536);
    for (std::uint32_t i = 0; i < 65536; ++i) in[i] = static_cast<std::uint16_t>(i);
    std::vector<std::uint8_t> out(65536);
    const int status = r.type == kU16   ? u16(in.data(), out.data(), 65536, &curve)
                       : r.type == kF16 ? f16(in.data(), out.data(), 65536, &curve)
                                        : i16(reinterpret_cast<const std::int16_t*>(in.data()),
                                              out.data(), 65536, &curve);
    EXPECT_EQ(status, 0);
    return Fnv(h, out.data(), out.size());
  }
  constexpr std::size_t kBlock = 1 << 16;
  std::vector<std::uint8_t> out(kBlock);
  if (r.type == kF32) {
    std::vector<float> in(kBlock);
    std::uint64_t bits = 0;
    while (bits < (std::uint64_t{1} << 32)) {
      std::size_t n = 0;
      for (; n < kBlock && bits < (std::uint64_t{1} << 32); ++n, bits += 4099) {
        const auto b = static_cast<std::uint32_t>(bits);
        std::memcpy(&in[n], &b, 4);
      }
      EXPECT_EQ(f32(in.data(), out.data(), static_cast<double>(n), &curve), 0);
      h = Fnv(h, out.data(), n);
    }
    return h;
  }
  // binary64: random patterns, and random values across the window.
  std::vector<double> in(kBlock);
  std::uint64_t state = 34;
  for (int block = 0; block < 16; ++block) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      const std::uint64_t z = SplitMix(&state);
      if (i % 2 == 0) {
        std::memcpy(&in[i], &z, 8);
      } else {  // low + u (high - low), u in [-1/8, 9/8)
        const double u = static_cast<double>(z >> 11) * 0x1p-53 * 1.25 - 0.125;
        in[i] = r.low + u * (r.high - r.low);
      }
    }
    EXPECT_EQ(f64(in.data(), out.data(), kBlock, &curve), 0);
    h = Fnv(h, out.data(), kBlock);
  }
  return h;
}

TEST(CurveBytes, SameAsTheNativeBuild) {
  const bool print = std::getenv("LUMBYTE_PRINT_CURVE_HASHES") != nullptr;
  for (const Row& r : kRows) {
    const std::uint64_t h = HashOf(r);
    if (print) {
      std::printf("    {%d, %a, %a, %d, %a, 0x%016llxULL},\n", r.type, r.low, r.high, r.kind, r.a,
                  static_cast<unsigned long long>(h));
    } else {
      EXPECT_EQ(h, r.hash) << "type " << r.type << " window (" << r.low << ", " << r.high
                           << ") kind " << r.kind << " a " << r.a;
    }
  }
}

// The host's floating-point settings change nothing: other rounding modes,
// subnormals flushed, every exception unmasked (x86-64), for preparation
// and conversion alike, and the settings are the host's again afterwards.
// The binary64 rows compute their inputs in floating point and stay out.
TEST(CurveBytes, TheSameUnderTheHostsFloatingPointSettings) {
  struct Setting {
    int rounding;
    bool flush, traps;
  };
  const Setting settings[] = {{FE_UPWARD, false, false}, {FE_TOWARDZERO, true, false},
                              {FE_DOWNWARD, true, true}, {FE_TONEAREST, false, true}};
  for (const Setting& setting : settings) {
    const int rounding = std::fegetround();
#if defined(__x86_64__) || defined(_M_X64)
    const unsigned saved = _mm_getcsr();
    unsigned csr = setting.flush ? saved | 0x8040 : saved & ~0x8040u;
    csr &= ~0x3Fu;
    if (setting.traps) csr &= ~0x1F80u;
#endif
    std::vector<std::uint64_t> got;
    ASSERT_EQ(0, std::fesetround(setting.rounding));
#if defined(__x86_64__) || defined(_M_X64)
    _mm_setcsr(csr);
#endif
    for (const Row& r : kRows) {
      if (r.type != kF64) got.push_back(HashOf(r));
    }
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_EQ(_mm_getcsr() & 0xFFC0, csr & 0xFFC0);
    _mm_setcsr(saved & ~0x3Fu);
#endif
    EXPECT_EQ(std::fegetround(), setting.rounding);
    std::fesetround(rounding);
    std::size_t i = 0;
    for (const Row& r : kRows) {
      if (r.type != kF64) EXPECT_EQ(got[i++], r.hash) << "type " << r.type << " kind " << r.kind;
    }
  }
}

// One prepared curve, applied by several host threads at once.
TEST(CurveBytes, OneCurveFromManyThreads) {
  if (UnderQemu()) GTEST_SKIP() << "a second thread hangs under qemu-user";
  void* const lib = Library().native_handle();
  const auto prepare = FIND_EXPORT(lib, lumbyte_curve_prepare);
  const auto f32 = FIND_EXPORT(lib, lumbyte_real32_curve);
  lumbyte_curve curve;
  ASSERT_EQ(prepare(&curve, kF32, 1, 0, LUMBYTE_CURVE_LOG, 1000), 0);
  std::vector<float> in(1 << 20);
  std::uint64_t state = 7;
  for (float& v : in) {
    const auto bits = static_cast<std::uint32_t>(SplitMix(&state));
    std::memcpy(&v, &bits, 4);
  }
  std::vector<std::uint8_t> want(in.size());
  ASSERT_EQ(f32(in.data(), want.data(), static_cast<double>(in.size()), &curve), 0);
  std::vector<std::vector<std::uint8_t>> out(4, std::vector<std::uint8_t>(in.size()));
  std::vector<std::thread> threads;
  for (auto& o : out) {
    threads.emplace_back([&, d = o.data()] { f32(in.data(), d, static_cast<double>(in.size()), &curve); });
  }
  for (auto& t : threads) t.join();
  for (const auto& o : out) EXPECT_TRUE(o == want);
}

}  // namespace
}  // namespace lumbyte_test
