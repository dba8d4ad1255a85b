// SPDX-License-Identifier: Apache-2.0
// The host's floating-point settings never change the bytes, never trap and
// are left as they were. TBB copies the settings of the thread that creates
// an arena into every task of it, so the very first conversion of this
// program (which creates TBB's implicit arena) is made in FE_DOWNWARD, and a
// host arena is created under another mode: neither may decide later results.
//
// Expected bytes are computed once, before any conversion and without TBB,
// in the default mode; every comparison is made in integers.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#  include <xmmintrin.h>
#endif

#include "cases.h"
#include "host_library.h"
#include "reference.h"
#include "window_reference.h"

namespace lumbyte_test {
namespace {

// A thread's floating-point settings, as this test sets and compares them.
struct FpSettings {
  const char* name;
  int rounding;
  bool flush_subnormals;  // FTZ and DAZ on x86-64, FZ on aarch64
  bool traps;             // every exception unmasked
};

const FpSettings kSettings[] = {
    {"nearest", FE_TONEAREST, false, false},
    {"downward", FE_DOWNWARD, false, false},
    {"upward", FE_UPWARD, false, false},
    {"toward zero", FE_TOWARDZERO, false, false},
    {"nearest, flush subnormals", FE_TONEAREST, true, false},
    {"upward, flush subnormals", FE_UPWARD, true, false},
    {"nearest, traps", FE_TONEAREST, false, true},
    {"downward, flush subnormals, traps", FE_DOWNWARD, true, true},
};

// The whole control state of this thread, to compare before and after.
unsigned long long ControlState() {
  unsigned long long state = static_cast<unsigned>(std::fegetround());
#if defined(__x86_64__) || defined(_M_X64)
  state = state << 16 | (_mm_getcsr() & 0xFFC0);  // all but the sticky flags
#elif defined(__aarch64__)
  unsigned long long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  state = state << 32 | fpcr;
#endif
  return state;
}

// Whether this CPU can flush subnormals or trap, as far as the test knows.
bool CanFlush() {
#if defined(__x86_64__) || defined(_M_X64) || defined(__aarch64__)
  return true;
#else
  return false;
#endif
}
bool CanTrap() {
#if defined(__x86_64__) || defined(_M_X64)
  return true;
#else
  return false;  // aarch64 cores, and qemu, mostly ignore the trap enables
#endif
}

void Apply(const FpSettings& s) {
  ASSERT_EQ(0, std::fesetround(s.rounding));
#if defined(__x86_64__) || defined(_M_X64)
  unsigned csr = _mm_getcsr();
  csr = s.flush_subnormals ? csr | 0x8040 : csr & ~0x8040u;
  csr &= ~0x3Fu;  // no stale flag may trap the moment the masks drop
  csr = s.traps ? csr & ~0x1F80u : csr | 0x1F80u;
  _mm_setcsr(csr);
#elif defined(__aarch64__)
  unsigned long long fpcr;
  __asm__ volatile("mrs %0, fpcr" : "=r"(fpcr));
  fpcr = s.flush_subnormals ? fpcr | (1ull << 24) : fpcr & ~(1ull << 24);
  __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#endif
}

void Restore() { Apply(kSettings[0]); }

// Inputs whose results hang on the rounding of each step, repeated so that
// one call spreads over TBB's workers, with their bytes in the default mode.
template <typename T>
struct Data {
  std::vector<T> in;
  std::vector<std::uint8_t> expected;
};

template <typename T>
Data<T> Repeat(const std::vector<T>& base, std::size_t n) {
  Data<T> d;
  for (std::size_t i = 0; i < n; ++i) d.in.push_back(base[i % base.size()]);
  for (const T& x : d.in) d.expected.push_back(Reference(x));
  return d;
}

constexpr std::size_t kElements = std::size_t{1} << 20;

const Data<float>& Real32Data() {
  static const Data<float> data = [] {
    std::vector<float> base;
    for (std::uint32_t c : CarryPatterns()) {
      for (std::int32_t d = -3; d <= 3; ++d) base.push_back(FloatFromBits(c + d));
    }
    using L = std::numeric_limits<float>;
    for (float x : {0.0f, -0.0f, 0.5f, 1.0f, -1.0f, 2.0f, -1e20f, 1e38f, 3e38f,
                    L::max(), -L::max(), L::min(), L::denorm_min(), -L::denorm_min(),
                    L::infinity(), -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(),
                    L::signaling_NaN()}) {
      base.push_back(x);
    }
    for (int k = 0; k <= 255; ++k) base.push_back((static_cast<float>(k) + 0.5f) / 255.0f);
    return Repeat(base, kElements);
  }();
  return data;
}

const Data<double>& Real64Data() {
  static const Data<double> data = [] {
    std::vector<double> base = HalfwayNeighbourhoods(8);
    using L = std::numeric_limits<double>;
    for (double x : {0.0, -0.0, 1.0, -1.0, -1e300, 1e308, L::max(), L::min(),
                     L::denorm_min(), L::infinity(), -L::infinity(), L::quiet_NaN(),
                     L::signaling_NaN()}) {
      base.push_back(x);
    }
    return Repeat(base, kElements);
  }();
  return data;
}

const Data<std::uint16_t>& Uint16Data() {
  static const Data<std::uint16_t> data = [] {
    std::vector<std::uint16_t> base;
    for (std::uint32_t x = 0; x <= 0xFFFF; ++x) base.push_back(static_cast<std::uint16_t>(x));
    return Repeat(base, kElements);
  }();
  return data;
}

const std::int16_t* AsInt16(const std::vector<std::uint16_t>& bits) {
  return reinterpret_cast<const std::int16_t*>(bits.data());
}

// The windows: each per-call constant, a scale, a step or a tie, hangs on
// the rounding of binary64 steps in the set-up (0.7 - 0.3 and 255 / that
// are both inexact).
constexpr double kLow = 0.3, kHigh = 0.7;
constexpr double kUint16Low = 100.5, kUint16High = 60000.25;
constexpr double kInt16Low = 30000, kInt16High = -30000.5;

// The other conversions' expected bytes, for the same inputs.
struct MoreExpected {
  std::vector<std::uint8_t> int16, real32_window, real64_window, uint16_window, int16_window;
  std::vector<std::uint8_t> real16, real16_window;  // the uint16 inputs as binary16 bits
};

const MoreExpected& More() {
  static const MoreExpected more = [] {
    MoreExpected m;
    const FloatWindow<float> w32(kLow, kHigh);
    const FloatWindow<double> w64(kLow, kHigh);
    const std::vector<std::uint8_t> u16 = ExactIntegerWindow(kUint16Low, kUint16High).AllBytes(0);
    const std::vector<std::uint8_t> i16 = ExactIntegerWindow(kInt16Low, kInt16High).AllBytes(-32768);
    for (const float x : Real32Data().in) m.real32_window.push_back(ReferenceReal32Window(x, w32));
    for (const double x : Real64Data().in) m.real64_window.push_back(ReferenceReal64Window(x, w64));
    for (const std::uint16_t bits : Uint16Data().in) {
      const auto x = static_cast<std::int16_t>(bits);
      m.int16.push_back(ReferenceInt16(x));
      m.uint16_window.push_back(u16[bits]);
      m.int16_window.push_back(i16[static_cast<std::size_t>(x + 32768)]);
      m.real16.push_back(ReferenceReal16(bits));
      m.real16_window.push_back(ReferenceReal32Window(Binary16Value(bits), w32));
    }
    return m;
  }();
  return more;
}

// Converts with every export under `settings` (or the thread's current
// ones), from each destination fill; the settings must come back unchanged,
// and the bytes are checked once they are the default again.
void ConvertAllAndCheck(const char* what, const FpSettings* settings = nullptr) {
  const Exports& e = LoadedExports();
  const double n = static_cast<double>(kElements);
  const std::vector<std::uint16_t>& bits = Uint16Data().in;
  const struct {
    const char* name;
    std::function<void(std::uint8_t*)> convert;
    const std::vector<std::uint8_t>& expected;
  } conversions[] = {
      {"float32", [&](std::uint8_t* d) { e.real32(Real32Data().in.data(), d, n); }, Real32Data().expected},
      {"float64", [&](std::uint8_t* d) { e.real64(Real64Data().in.data(), d, n); }, Real64Data().expected},
      {"uint16", [&](std::uint8_t* d) { e.uint16(bits.data(), d, n); }, Uint16Data().expected},
      {"int16", [&](std::uint8_t* d) { e.int16(AsInt16(bits), d, n); }, More().int16},
      {"float16", [&](std::uint8_t* d) { e.real16(bits.data(), d, n); }, More().real16},
      {"float32 window",
       [&](std::uint8_t* d) { EXPECT_EQ(0, e.real32_window(Real32Data().in.data(), d, n, kLow, kHigh)); },
       More().real32_window},
      {"float64 window",
       [&](std::uint8_t* d) { EXPECT_EQ(0, e.real64_window(Real64Data().in.data(), d, n, kLow, kHigh)); },
       More().real64_window},
      {"uint16 window",
       [&](std::uint8_t* d) { EXPECT_EQ(0, e.uint16_window(bits.data(), d, n, kUint16Low, kUint16High)); },
       More().uint16_window},
      {"int16 window",
       [&](std::uint8_t* d) { EXPECT_EQ(0, e.int16_window(AsInt16(bits), d, n, kInt16Low, kInt16High)); },
       More().int16_window},
      {"float16 window",
       [&](std::uint8_t* d) { EXPECT_EQ(0, e.real16_window(bits.data(), d, n, kLow, kHigh)); },
       More().real16_window},
  };
  constexpr std::size_t kConversions = sizeof conversions / sizeof conversions[0];
  for (const std::uint8_t fill : kFills) {
    SCOPED_TRACE(testing::Message() << what << ", fill " << int{fill});
    if (settings != nullptr) Apply(*settings);
    std::vector<std::vector<std::uint8_t>> outs(kConversions, std::vector<std::uint8_t>(kElements, fill));
    unsigned long long states[kConversions + 1];
    states[0] = ControlState();
    for (std::size_t c = 0; c < kConversions; ++c) {
      conversions[c].convert(outs[c].data());
      states[c + 1] = ControlState();
    }
    Restore();
    for (std::size_t c = 0; c < kConversions; ++c) {
      EXPECT_EQ(states[0], states[c + 1]) << conversions[c].name << ": the settings changed";
      std::size_t wrong = 0;
      for (std::size_t i = 0; i < kElements; ++i) wrong += outs[c][i] != conversions[c].expected[i];
      EXPECT_EQ(0u, wrong) << conversions[c].name << " bytes wrong";
    }
  }
}

bool Usable(const FpSettings& s) {
  return (!s.flush_subnormals || CanFlush()) && (!s.traps || CanTrap());
}

// Must stay the first test of this program: its first conversion creates
// TBB's implicit arena.
TEST(FpEnvironmentTest, FirstCallInDownwardThenEverySetting) {
  Real32Data(), Real64Data(), Uint16Data(), More();  // expectations, before any TBB use
  ConvertAllAndCheck("first call, downward", &kSettings[1]);
  for (const FpSettings& s : kSettings) {
    if (Usable(s)) ConvertAllAndCheck(s.name, &s);
  }
}

TEST(FpEnvironmentTest, HostArenaCreatedUnderAnotherMode) {
  for (int rounding : {FE_UPWARD, FE_TOWARDZERO}) {
    ASSERT_EQ(0, std::fesetround(rounding));
    tbb::task_arena arena(UnderQemu() ? 1 : 4);
    arena.initialize();  // copies this thread's settings
    Restore();
    arena.execute([] { ConvertAllAndCheck("in the arena, default mode"); });
  }
}

// A trap is a signal that ends this program, which fails the test.
TEST(FpEnvironmentTest, NoCountTrapsWithEveryExceptionUnmasked) {
  if (!CanTrap()) GTEST_SKIP() << "no floating-point traps on this CPU";
  using L = std::numeric_limits<double>;
  const double counts[] = {L::quiet_NaN(), -L::quiet_NaN(), L::signaling_NaN(),
                           L::infinity(), -L::infinity(), -1.0, -0.5, 0.5, 2.9,
                           1e300, 18446744073709551616.0, L::denorm_min()};
  const float in[3] = {0.25f, 0.5f, 1.0f};
  const Exports& e = LoadedExports();
  for (double count : counts) {
    std::uint8_t out[3] = {7, 7, 7};
    Apply(kSettings[6]);
    e.real32(in, out, count);
    Restore();
    std::uint8_t half_out[3] = {7, 7, 7};
    const std::uint16_t halves[3] = {0x3400, 0x0001, 0x7E00};  // 0.25, a subnormal, NaN
    Apply(kSettings[6]);
    e.real16(halves, half_out, count);
    Restore();
    EXPECT_EQ(count == 2.9 ? 64 : 7, half_out[0]) << "float16, count " << count;
    const std::uint8_t want0 = (count == 2.9) ? 64 : 7;
    EXPECT_EQ(want0, out[0]) << "count " << count;
    EXPECT_EQ(7, out[2]) << "count " << count;
  }
}

// Neither can a window's bounds, valid or not: NaN, infinities, bounds whose
// difference overflows or whose scale overflows, underflows or is
// subnormal, the tiniest and the widest.
TEST(FpEnvironmentTest, NoWindowTrapsWithEveryExceptionUnmasked) {
  if (!CanTrap()) GTEST_SKIP() << "no floating-point traps on this CPU";
  using L = std::numeric_limits<double>;
  const double bounds[][2] = {{L::quiet_NaN(), 1},  {0, L::signaling_NaN()}, {-L::infinity(), 0},
                              {0, L::infinity()},   {-L::max(), L::max()},    {0, 1e-40},
                              {0, L::denorm_min()}, {-1e300, 1e300},          {1e-300, 2e-300},
                              {1e30, 1e30 * (1 + L::epsilon())}, {5, 5},       {0.3, 0.7},
                              {L::denorm_min(), -L::denorm_min()}, {-0.0, 0.0}, {65535.5, -0.25}};
  const float f[3] = {0.25f, 0.5f, 1.0f};
  const double d[3] = {0.25, 0.5, 1.0};
  const std::uint16_t u[3] = {0, 40000, 65535};
  const std::int16_t s[3] = {-32768, 0, 32767};
  const Exports& e = LoadedExports();
  for (const auto& b : bounds) {
    for (const double count : {3.0, 0.0, L::quiet_NaN()}) {
      std::uint8_t out[3];
      Apply(kSettings[6]);
      e.real32_window(f, out, count, b[0], b[1]);
      e.real64_window(d, out, count, b[0], b[1]);
      e.uint16_window(u, out, count, b[0], b[1]);
      e.int16_window(s, out, count, b[0], b[1]);
      e.real16_window(u, out, count, b[0], b[1]);
      Restore();
    }
  }
}

}  // namespace
}  // namespace lumbyte_test
