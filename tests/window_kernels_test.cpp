// SPDX-License-Identifier: Apache-2.0
// The windowed kernels of every kernel set (and of the AVX-512 set built
// against a software AVX-512), with the windows' set-up, against the
// references of window_reference.h:
// - integer windows: every width d = 1..65535 with every t = x - low in
//   [0, d], both directions, for uint16 and int16; half-integer windows,
//   densely sampled; windows at the ends of the ranges and random
//   non-integer ones against exact integer arithmetic;
// - binary32: all 2^32 inputs through a handful of windows;
// - binary64: the neighbourhood of every step of those windows;
// - every short length at several misalignments against guard pages.
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cases.h"
#include "guarded_buffer.h"
#include "kernel_sets.h"
#include "kernels.h"
#include "window.h"
#include "window_reference.h"

namespace lumbyte_test {
namespace {

using lumbyte::IntegerSource;
using lumbyte::IntegerWindow;
using lumbyte::KernelSet;

INSTANTIATE_TEST_SUITE_P(Built, KernelTest, ::testing::ValuesIn(TestedSets()), SetName);

// The sweeps below take samples (said where) under qemu, as every
// test does there, and in sanitizer builds: these check memory and
// undefined behaviour, which the samples reach on every path at a fraction
// of the cost, while the plain build proves every byte.
bool Sampled() {
#if defined(LUMBYTE_TEST_SANITIZED)
  return true;
#else
  return UnderQemu();
#endif
}

IntegerWindow MakeWindow(double low, double high, IntegerSource source) {
  IntegerWindow w;
  lumbyte::MakeIntegerWindow(low, high, source, &w);
  return w;
}

// The first failure that any task reports, kept for the test's message.
class FirstFailure {
 public:
  void Report(std::int64_t order, const std::string& what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (what_.empty() || order < order_) {
      order_ = order;
      what_ = what;
    }
  }
  const std::string& what() const { return what_; }

 private:
  std::mutex mutex_;
  std::int64_t order_ = 0;
  std::string what_;
};

// The bits of x = first .. first + n - 1 (uint16 values, or int16 ones).
void Bits(std::int64_t first, std::size_t n, std::vector<std::uint16_t>* bits) {
  bits->resize(n);
  const auto start = static_cast<std::uint16_t>(first);
  for (std::size_t i = 0; i < n; ++i) (*bits)[i] = static_cast<std::uint16_t>(start + i);
}

std::vector<std::uint16_t> Bits(std::int64_t first, std::size_t n) {
  std::vector<std::uint16_t> bits;
  Bits(first, n, &bits);
  return bits;
}

// Converts `bits` through `w` into a destination filled with `fill` and
// compares with `expected`; describes the first difference, or "".
std::string Mismatch(const KernelSet& set, const IntegerWindow& w,
                     const std::vector<std::uint16_t>& bits, const std::uint8_t* expected,
                     std::uint8_t fill, std::vector<std::uint8_t>* out) {
  out->assign(bits.size(), fill);
  set.integer_window(bits.data(), out->data(), bits.size(), w);
  if (std::memcmp(out->data(), expected, bits.size()) == 0) return "";
  const std::size_t i = static_cast<std::size_t>(
      std::mismatch(out->begin(), out->end(), expected).first - out->begin());
  std::ostringstream m;
  m << "element " << i << " (bits " << bits[i] << "): got " << int((*out)[i]) << ", expected "
    << int(expected[i]) << (w.affine ? " (affine form)" : " (steps)");
  return m.str();
}

// The sets this CPU runs (the others are named on stdout).
std::vector<const KernelSet*> RunningSets() {
  std::vector<const KernelSet*> sets;
  for (const KernelSet* set : TestedSets()) {
    const std::string why = WhyNotRun(*set);
    if (why.empty()) {
      sets.push_back(set);
    } else {
      std::printf("not run: %s\n", why.c_str());
    }
  }
  return sets;
}

// Converts `bits` through `w` with each set and reports the first
// difference from `expected`; `order` ranks the report.
void CheckSets(const std::vector<const KernelSet*>& sets, const IntegerWindow& w,
               const std::vector<std::uint16_t>& bits, const std::uint8_t* expected,
               std::uint8_t fill, const std::function<std::string()>& what, std::int64_t order,
               std::vector<std::uint8_t>* out, FirstFailure* failure) {
  for (const KernelSet* set : sets) {
    const std::string bad = Mismatch(*set, w, bits, expected, fill, out);
    if (!bad.empty()) failure->Report(order, std::string(set->name) + ", " + what() + ": " + bad);
  }
}

std::string WindowName(double low, double high, IntegerSource source) {
  std::ostringstream m;
  m.precision(17);
  m << (source == IntegerSource::kUint16 ? "uint16" : "int16") << " window (" << low << ", "
    << high << ")";
  return m.str();
}

// Every integer window: each width d = 1..65535 and every x from low - 1
// to high + 1 (within the source's range), so every t = x - low in [0, d],
// for both directions and both sources, on every set; the byte then
// depends on t and d only. The expected bytes are worked out once per
// width, and the low bound moves with d over the range. Each window also
// takes the affine form: its words are precise enough for every integer
// window. Sampled, the widths up to 256, every 257th and the largest.
TEST(IntegerWindows, EveryWidthAndOffsetOnEverySet) {
  const bool sampled = Sampled();
  const std::vector<const KernelSet*> sets = RunningSets();
  FirstFailure failure;
  std::atomic<int> steps_only{0};
  tbb::parallel_for(tbb::blocked_range<std::int64_t>(1, 65536, 16), [&](const tbb::blocked_range<std::int64_t>& r) {
    std::vector<std::uint8_t> by_t, reversed, out;
    std::vector<std::uint16_t> bits;
    for (std::int64_t d = r.begin(); d != r.end(); ++d) {
      if (sampled && d > 256 && d % 257 != 0 && d != 65535) continue;
      // The bytes of t = -1 .. d + 1, and of t = d + 1 .. -1.
      by_t.assign(static_cast<std::size_t>(d) + 3, 255);
      by_t[0] = 0;
      IntegerWindowBytes(d, by_t.data() + 1);
      reversed.assign(by_t.rbegin(), by_t.rend());
      for (const IntegerSource source : {IntegerSource::kUint16, IntegerSource::kInt16}) {
        const std::int64_t lowest = source == IntegerSource::kUint16 ? 0 : -32768;
        const std::int64_t low = lowest + (d * 40503 + 12345) % (65536 - d);
        const std::int64_t first = std::max(low - 1, lowest);
        const std::int64_t last = std::min(low + d + 1, lowest + 65535);
        Bits(first, static_cast<std::size_t>(last - first + 1), &bits);
        for (const bool inverted : {false, true}) {
          // x gives t = x - low, or low + d - x for the inverted window.
          const std::uint8_t* expected = (inverted ? reversed : by_t).data() + (first - low + 1);
          const double l = static_cast<double>(inverted ? low + d : low);
          const double h = static_cast<double>(inverted ? low : low + d);
          const IntegerWindow w = MakeWindow(l, h, source);
          steps_only += !w.affine;
          CheckSets(sets, w, bits, expected, d % 2 ? 0xFF : 0x00,
                    [&] { return WindowName(l, h, source); }, d, &out, &failure);
        }
      }
    }
  });
  EXPECT_EQ("", failure.what());
  EXPECT_EQ(0, steps_only.load()) << "integer windows that did not take the affine form";
}

// Half-integer windows: bounds that are multiples of 1/2, not both
// integers. t and d are then multiples of 1/2, and the byte is that of the
// integer window (2t, 2d). The doubled widths 2d = 1..131071 that are 1, 10
// or 19 modulo 64 (one in 21; low a half-integer for the odd ones and for
// 10, high for the odd ones), both directions and sources, on every set;
// under qemu, every 257th. They take the affine form too.
TEST(IntegerWindows, HalfIntegerWindowsSampledOnEverySet) {
  const bool sampled = Sampled();
  const std::vector<const KernelSet*> sets = RunningSets();
  FirstFailure failure;
  std::atomic<int> steps_only{0};
  tbb::parallel_for(tbb::blocked_range<std::int64_t>(1, 131072, 16), [&](const tbb::blocked_range<std::int64_t>& r) {
    std::vector<std::uint8_t> by_t2, expected, out;
    std::vector<std::uint16_t> bits;
    for (std::int64_t d2 = r.begin(); d2 != r.end(); ++d2) {
      if (sampled ? d2 % 257 != 1 : d2 % 64 != 1 && d2 % 64 != 10 && d2 % 64 != 19) continue;
      by_t2.resize(static_cast<std::size_t>(d2) + 1);
      IntegerWindowBytes(d2, by_t2.data());
      for (const IntegerSource source : {IntegerSource::kUint16, IntegerSource::kInt16}) {
        const std::int64_t lowest = source == IntegerSource::kUint16 ? 0 : -32768;
        const std::int64_t room = 2 * 65535 - d2;
        std::int64_t low2 = 2 * lowest + (d2 * 40503 + 12345) % (room > 0 ? room : 1);
        if ((low2 % 2 != 0) != (d2 % 64 != 19)) low2 += low2 > 2 * lowest ? -1 : 1;
        const std::int64_t first = std::max((low2 - 2) / 2, lowest);
        const std::int64_t last = std::min((low2 + d2 + 2) / 2 + 1, lowest + 65535);
        Bits(first, static_cast<std::size_t>(last - first + 1), &bits);
        for (const bool inverted : {false, true}) {
          expected.clear();
          for (std::int64_t x = first; x <= last; ++x) {
            const std::int64_t t2 = inverted ? low2 + d2 - 2 * x : 2 * x - low2;
            expected.push_back(t2 < 0 ? 0 : t2 > d2 ? 255 : by_t2[static_cast<std::size_t>(t2)]);
          }
          const double low = static_cast<double>(low2) / 2, high = static_cast<double>(low2 + d2) / 2;
          const double l = inverted ? high : low, h = inverted ? low : high;
          const IntegerWindow w = MakeWindow(l, h, source);
          steps_only += !w.affine;
          CheckSets(sets, w, bits, expected.data(), d2 % 128 < 64 ? 0xFF : 0x00,
                    [&] { return WindowName(l, h, source); }, d2, &out, &failure);
        }
      }
    }
  });
  EXPECT_EQ("", failure.what());
  EXPECT_EQ(0, steps_only.load()) << "half-integer windows that did not take the affine form";
}

// Windows at the ends of the ranges and beyond, huge and tiny ones, and
// others worth naming.
std::vector<std::pair<double, double>> EdgeWindows() {
  const double tiny = std::ldexp(1.0, -40);
  return {{0, 65535}, {65535, 0}, {-32768, 32767}, {32767, -32768}, {0, 1}, {1, 0},
          {65534, 65535}, {-1, 0}, {65535, 65536}, {32767, 32768}, {-32769, -32768},
          {-0.5, 65535.5}, {-32768.5, 32767.5}, {-100000, 100000}, {100000, -100000},
          {70000, 80000}, {-80000, -70000}, {80000, 70000}, {-1e300, 1e300},
          {1e300, -1e300}, {-DBL_MAX, DBL_MAX}, {1e-300, 1e300}, {-1e300, -1e-300},
          {5 - tiny, 5 + tiny}, {-5 - tiny, -5 + tiny}, {0.25, 0.75}, {0, tiny},
          {std::numeric_limits<double>::denorm_min(), 1}, {DBL_MIN, 2 * DBL_MIN},
          {-160, 240}, {240, -160}, {-1000, 400}, {-1350, 150}, {0, 4095}, {0, 1023},
          {4.9, 5.05}, {100, 101}, {100.5, 101}, {12125.077368408485, 12125.084943319896},
          {957.77530736313201, 1481.8489609345866}, {-0.1, 255.1}, {1.0 / 3, 65535.0 / 3}};
}

// Random windows: the low bound anywhere around the ranges with a full
// significand, widths from 2^-10 to 2^20, either direction; some with
// bounds in eighths, where ties are frequent.
std::vector<std::pair<double, double>> RandomWindows(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> low(-80000, 80000), log_width(-10, 20);
  std::vector<std::pair<double, double>> windows;
  for (std::size_t i = 0; i < n; ++i) {
    double l = low(rng), d = std::exp2(log_width(rng));
    if (i % 4 == 3) {
      l = std::round(l * 8) / 8;
      d = std::max(0.125, std::round(d * 8) / 8);
    }
    windows.push_back(rng() % 2 ? std::make_pair(l, l + d) : std::make_pair(l + d, l));
  }
  return windows;
}

// Edge and random windows, both sources: every element against exact
// integer arithmetic, on every set, through the affine form where the
// set-up took it and through the steps always. The reference is worked
// out once per window.
TEST(IntegerWindows, EdgeAndRandomWindowsOnEverySet) {
  std::vector<std::pair<double, double>> windows = EdgeWindows();
  for (const auto& w : RandomWindows(Sampled() ? 24 : 480, 26)) windows.push_back(w);
  const std::vector<const KernelSet*> sets = RunningSets();
  FirstFailure failure;
  std::atomic<int> affine{0};
  tbb::parallel_for(std::size_t{0}, windows.size(), [&](std::size_t i) {
    const double low = windows[i].first, high = windows[i].second;
    const ExactIntegerWindow exact(low, high);
    std::vector<std::uint8_t> out;
    for (const IntegerSource source : {IntegerSource::kUint16, IntegerSource::kInt16}) {
      const std::int64_t first = source == IntegerSource::kUint16 ? 0 : -32768;
      const std::vector<std::uint8_t> expected = exact.AllBytes(first);
      const std::vector<std::uint16_t> bits = Bits(first, 65536);
      IntegerWindow w = MakeWindow(low, high, source);
      affine += w.affine;
      for (const bool affine_form : {true, false}) {
        if (!affine_form) w.affine = false;
        CheckSets(sets, w, bits, expected.data(), i % 2 ? 0xFF : 0x00,
                  [&] { return WindowName(low, high, source); }, static_cast<std::int64_t>(i),
                  &out, &failure);
      }
    }
  });
  EXPECT_EQ("", failure.what());
  std::printf("%d of %zu windows took the affine form\n", affine.load(), 2 * windows.size());
}

// --- float windows ------------------------------------------------------

// The default, a 12-bit-like window, inverted ones, a tiny and a huge one,
// negative bounds.
const std::pair<double, double> kFloatWindows[] = {
    {0, 1}, {0, 4095}, {1, 0}, {0.5, 0.5 + 1.0 / 65536}, {-1e30, 1e30}, {-1000, -200}};

// All 2^32 binary32 inputs through each window (a sampled cover, see
// Sampled), each byte against the reference's runs, on every set. Each
// block of patterns is made once and goes through every window and set, into
// a destination filled with the complement of the expected bytes, so that
// a byte left unwritten cannot pass.
TEST(Real32Windows, AllBitPatternsOnEverySet) {
  struct Case {
    double low, high;
    std::function<std::uint8_t(float)> rule;
    lumbyte::FloatWindowT<float> window;
    Real32Runs runs;
  };
  std::vector<Case> cases;
  for (const auto& [low, high] : kFloatWindows) {
    const FloatWindow<float> reference(low, high);
    const auto rule = [reference](float x) { return ReferenceReal32Window(x, reference); };
    cases.push_back({low, high, rule, {}, Real32Runs::OfMonotone(rule)});
    ASSERT_TRUE(lumbyte::MakeFloatWindow(low, high, &cases.back().window));
  }
  std::vector<Real32Cover> covers;
  // Sampled, every 997th pattern (with the neighbourhoods), for six windows.
  for (const Case& c : cases) covers.emplace_back(Sampled(), &c.runs, c.rule, 997);
  const std::vector<const KernelSet*> sets = RunningSets();
  const std::size_t kBlock = std::size_t{1} << 14;
  const std::uint64_t patterns = covers[0].size();
  FirstFailure failure;
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, (patterns + kBlock - 1) / kBlock),
                    [&](const tbb::blocked_range<std::uint64_t>& r) {
    std::vector<float> source(kBlock);
    std::vector<std::uint8_t> expected(kBlock), out(kBlock);
    for (std::uint64_t b = r.begin(); b != r.end(); ++b) {
      const std::uint64_t base = b * kBlock;
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, patterns - base));
      for (std::size_t c = 0; c < cases.size(); ++c) {
        covers[c].Block(base, n, {}, c == 0 ? source.data() : nullptr, expected.data());
        for (const KernelSet* set : sets) {
          for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(~expected[i]);
          set->real32_window(source.data(), out.data(), n, cases[c].window);
          if (std::memcmp(out.data(), expected.data(), n) == 0) continue;
          const std::size_t i = static_cast<std::size_t>(
              std::mismatch(out.begin(), out.begin() + n, expected.begin()).first - out.begin());
          std::ostringstream m;
          m << set->name << ", window (" << cases[c].low << ", " << cases[c].high << "), bits 0x"
            << std::hex << BitsFromFloat(source[i]) << std::dec << " (" << source[i] << "): got "
            << int(out[i]) << ", expected " << int(expected[i]);
          failure.Report(static_cast<std::int64_t>(base + i), m.str());
        }
      }
    }
  });
  EXPECT_EQ("", failure.what());
}

// The binary64 patterns where a monotone rule's byte changes, by bisection
// over the finite patterns of either sign.
template <typename Rule>
std::vector<std::uint64_t> Changes64(const Rule& rule) {
  std::vector<std::uint64_t> changes;
  const auto byte_of = [&rule](std::uint64_t bits) { return rule(DoubleFromBits(bits)); };
  struct Bisect {
    const decltype(byte_of)& byte;
    std::vector<std::uint64_t>& changes;
    void operator()(std::uint64_t a, std::uint64_t b, std::uint8_t at_a, std::uint8_t at_b) const {
      if (at_a == at_b) return;
      if (b - a == 1) {
        changes.push_back(b);
        return;
      }
      const std::uint64_t m = a + (b - a) / 2;
      const std::uint8_t at_m = byte(m);
      (*this)(a, m, at_a, at_m);
      (*this)(m, b, at_m, at_b);
    }
  };
  const Bisect bisect{byte_of, changes};
  for (const std::uint64_t sign : {std::uint64_t{0}, std::uint64_t{1} << 63}) {
    const std::uint64_t first = sign, last = sign | 0x7FEFFFFFFFFFFFFFu;
    bisect(first, last, byte_of(first), byte_of(last));
  }
  return changes;
}

// Every binary64 value within 64 ulps of each step of each window, and the
// special values, against the reference.
TEST_P(KernelTest, Real64WindowsAroundEveryStep) {
  using L = std::numeric_limits<double>;
  for (const auto& [low, high] : kFloatWindows) {
    const FloatWindow<double> reference(low, high);
    lumbyte::FloatWindowT<double> window;
    ASSERT_TRUE(lumbyte::MakeFloatWindow(low, high, &window));
    const auto rule = [reference](double x) { return ReferenceReal64Window(x, reference); };
    std::vector<double> source = {0.0, -0.0, 1.0, -1.0, low, high, L::infinity(), -L::infinity(),
                                  L::quiet_NaN(), -L::quiet_NaN(), L::signaling_NaN(), L::max(),
                                  -L::max(), L::min(), L::denorm_min()};
    const std::vector<std::uint64_t> changes = Changes64(rule);
    EXPECT_GE(changes.size(), 255u) << "window (" << low << ", " << high << ")";
    for (const std::uint64_t c : changes) {
      for (std::uint64_t bits = c - 64; bits != c + 65; ++bits) source.push_back(DoubleFromBits(bits));
    }
    for (const std::uint8_t fill : kFills) {
      std::vector<std::uint8_t> out(source.size(), fill);
      set().real64_window(source.data(), out.data(), source.size(), window);
      for (std::size_t i = 0; i < source.size(); ++i) {
        ASSERT_EQ(rule(source[i]), out[i])
            << "window (" << low << ", " << high << "), x " << source[i];
      }
    }
  }
}

// Every binary16 pattern through each float window and through random
// ones (wide, narrow, inverted), against the binary32 reference on the
// widened values.
TEST_P(KernelTest, Real16WindowsAllPatterns) {
  std::vector<std::pair<double, double>> windows(std::begin(kFloatWindows), std::end(kFloatWindows));
  windows.push_back({-65504, 65504});  // the whole finite range
  windows.push_back({6e-8, 0});        // subnormals, inverted
  std::mt19937_64 rng(16);
  std::uniform_real_distribution<double> exponent(-20, 16);
  for (int i = 0; i < 16; ++i) {
    const double a = (rng() % 2 ? -1 : 1) * std::exp2(exponent(rng));
    windows.push_back({a, a + (rng() % 2 ? -1 : 1) * std::exp2(exponent(rng))});
  }
  const std::vector<std::uint16_t> source = Bits(0, 65536);
  std::vector<std::uint8_t> out;
  for (const auto& [low, high] : windows) {
    lumbyte::FloatWindowT<float> window;
    if (!lumbyte::MakeFloatWindow(low, high, &window)) continue;
    const FloatWindow<float> reference(low, high);
    out.assign(source.size(), 0x5A);
    set().real16_window(source.data(), out.data(), source.size(), window);
    for (std::size_t i = 0; i < source.size(); ++i) {
      ASSERT_EQ(ReferenceReal32Window(Binary16Value(source[i]), reference), out[i])
          << "window (" << low << ", " << high << "), bits 0x" << std::hex << source[i];
    }
  }
}

// Special and ordinary values at every position of every vector, for every
// length up to 256 and four misalignments, through one window of each kind
// (see CheckEveryLength).
TEST_P(KernelTest, WindowsEveryShortLengthAndMisalignment) {
  const FloatWindow<float> r32(-0.25, 2);
  const FloatWindow<double> r64(2, -0.25);
  lumbyte::FloatWindowT<float> w32;
  lumbyte::FloatWindowT<double> w64;
  ASSERT_TRUE(lumbyte::MakeFloatWindow(-0.25, 2, &w32));
  ASSERT_TRUE(lumbyte::MakeFloatWindow(2, -0.25, &w64));
  CheckEveryLength<float>(
      {0.5f, NAN, 1.0f, -INFINITY, 0.25f, INFINITY, -0.0f, 1.999f, 2.0f, -0.2f},
      [&](const float* s, std::uint8_t* d, std::size_t n) { set().real32_window(s, d, n, w32); },
      [&](float x) { return ReferenceReal32Window(x, r32); });
  CheckEveryLength<double>(
      {0.5, NAN, 1.0, -INFINITY, 0.25, INFINITY, -0.0, 1.999, 2.0, -0.2},
      [&](const double* s, std::uint8_t* d, std::size_t n) { set().real64_window(s, d, n, w64); },
      [&](double x) { return ReferenceReal64Window(x, r64); });
  // binary16 bits: 0.5, NaN, 1, -inf, 0.25, inf, -0, 1.999, 2, -0.2
  CheckEveryLength<std::uint16_t>(
      {0x3800, 0x7E00, 0x3C00, 0xFC00, 0x3400, 0x7C00, 0x8000, 0x3FFF, 0x4000, 0xB266},
      [&](const std::uint16_t* s, std::uint8_t* d, std::size_t n) { set().real16_window(s, d, n, w32); },
      [&](std::uint16_t h) { return ReferenceReal32Window(Binary16Value(h), r32); });
  const ExactIntegerWindow exact(1000.5, 100);
  const std::vector<std::uint16_t> bits = {0, 65535, 100, 101, 550, 551, 1000, 1001, 32768, 32767};
  for (const IntegerSource source : {IntegerSource::kUint16, IntegerSource::kInt16}) {
    const IntegerWindow w = MakeWindow(1000.5, 100, source);
    CheckEveryLength<std::uint16_t>(
        bits,
        [&](const std::uint16_t* s, std::uint8_t* d, std::size_t n) { set().integer_window(s, d, n, w); },
        [&](std::uint16_t b) {
          return exact(source == IntegerSource::kUint16 ? b : static_cast<std::int16_t>(b));
        });
  }
}

}  // namespace
}  // namespace lumbyte_test
