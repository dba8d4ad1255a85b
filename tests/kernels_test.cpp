// SPDX-License-Identifier: Apache-2.0
// Every kernel set built into the library, and the AVX-512 set once more
// built against a software AVX-512, against the reference by brute force:
// every binary32 pattern, every uint16 value, the binary64 half-way points,
// and every short length at several misalignments against guard pages. A
// set this CPU cannot run is reported as skipped.
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cases.h"
#include "convert_to_8_from.h"
#include "fp_env.h"
#include "guarded_buffer.h"
#include "kernel_sets.h"
#include "kernels.h"
#include "reference.h"
#include "window_reference.h"

namespace lumbyte_test {
namespace {

using lumbyte::KernelSet;

INSTANTIATE_TEST_SUITE_P(Built, KernelTest, ::testing::ValuesIn(TestedSets()), SetName);

// A kernel that only identifies a set and a conversion: Id is the set's row
// in the tables below, Field the conversion's place in the list (fields of
// one signature, such as uint16 and real16, get distinct kernels).
template <int Id, int Field, typename T, typename... Params>
void Fake(const T*, std::uint8_t*, std::size_t, const Params&...) {}

template <int Id, int Field, typename T, typename... Params>
void Plant(void (*&kernel)(const T*, std::uint8_t*, std::size_t, const Params&...)) {
  kernel = &Fake<Id, Field, T, Params...>;
}

// Each conversion's place in the list.
enum Field {
#define LUMBYTE_FIELD_NUMBER(conversion, Source, Params) kField_##conversion,
  LUMBYTE_CONVERSIONS(LUMBYTE_FIELD_NUMBER)
#undef LUMBYTE_FIELD_NUMBER
};

// A set with every conversion of the list, each its own fake kernel.
template <int Id>
KernelSet FakeSet(const char* name, lumbyte::Needs needs) {
  KernelSet set{name, needs};
#define LUMBYTE_PLANT(conversion, Source, Params) Plant<Id, kField_##conversion>(set.conversion);
  LUMBYTE_CONVERSIONS(LUMBYTE_PLANT)
#undef LUMBYTE_PLANT
  return set;
}

// Which of `sets` each of `chosen`'s conversions comes from, as
// "conversion:set" for those that do not come from `usual`, in the list's
// order ("" when all do); a conversion left null is "conversion:null".
std::string Origins(const KernelSet& chosen, const std::vector<const KernelSet*>& sets,
                    const std::string& usual) {
  std::string out;
  lumbyte::ForEachConversion([&](const char* conversion, auto KernelSet::*field) {
    std::string name = chosen.*field == nullptr ? "null" : "?";
    for (const KernelSet* s : sets) {
      if (s->*field == chosen.*field && chosen.*field != nullptr) name = s->name;
    }
    if (name != usual) out += (out.empty() ? "" : " ") + std::string(conversion) + ":" + name;
  });
  return out;
}

const lumbyte::CpuFeatures kNoAvx{false, false, false}, kAvx2Only{true, false, true},
    kAvx512{true, true, true}, kAvx2NoF16c{true, false, false};

// The choice, from sets that leave conversions out: each conversion comes
// from the fastest set that the CPU runs and that has it. A choice that
// skipped a conversion, or took a left-out one, fails here.
TEST(KernelChoice, EachConversionFromTheFastestSetThatHasIt) {
  using lumbyte::Needs;
  KernelSet portable = FakeSet<0>("portable", Needs::kNothing);
  KernelSet sse2 = FakeSet<1>("sse2", Needs::kSse2);
  KernelSet avx2 = FakeSet<2>("avx2", Needs::kAvx2);
  avx2.real64 = nullptr;
  avx2.integer_window = nullptr;
  KernelSet avx512 = FakeSet<3>("avx512", Needs::kAvx512);
  avx512.real32 = nullptr;
  avx512.real64 = nullptr;
  avx512.real16_window = nullptr;
  const std::vector<const KernelSet*> sets = {&portable, &sse2, &avx2, &avx512};
  const struct {
    lumbyte::CpuFeatures cpu;
    const char* name;
    const char* others;  // the conversions not from `name`
  } cases[] = {
#if defined(LUMBYTE_X86_KERNELS)
      {kNoAvx, "sse2", ""},
      {kAvx2NoF16c, "sse2", ""},
      {kAvx2Only, "avx2", "real64:sse2 integer_window:sse2"},
      {kAvx512, "avx512", "real32:avx2 real64:sse2 real16_window:avx2"},
#else
      // Without x86 kernels no x86 set is ever supported.
      {kAvx512, "portable", ""},
#endif
  };
  for (const auto& c : cases) {
    const KernelSet chosen = lumbyte::ChooseKernels(sets.data(), sets.size(), c.cpu);
    EXPECT_STREQ(c.name, chosen.name) << c.others;
    EXPECT_EQ(c.others, Origins(chosen, sets, c.name)) << c.name;
  }
}

// The library's own sets: which one serves each CPU, every conversion from
// it, none left null, and what this CPU got.
TEST(KernelChoice, TheLibrarysSetForEachCpu) {
  std::printf("kernel sets:");
  for (const KernelSet* s : TestedSets()) {
    std::printf(" %s (%s)", s->name, lumbyte::IsSupported(*s) ? "run" : "skipped");
  }
  std::size_t count = 0;
  const KernelSet* const* all = lumbyte::AllKernelSets(&count);
  const std::vector<const KernelSet*> sets(all, all + count);
  EXPECT_EQ("", Origins(*all[0], sets, "portable")) << "the portable set has every conversion";
  // The curves' 16-bit table and binary64 loops are the portable ones in
  // every set: a table lookup gains nothing from these instructions.
  const struct {
    lumbyte::CpuFeatures cpu;
    const char* name;
    const char* others;
  } cases[] = {
#if defined(LUMBYTE_X86_KERNELS)
      {kNoAvx, "sse2", "real32_curve:portable real64_curve:portable table16_curve:portable"},
      {kAvx2NoF16c, "sse2", "real32_curve:portable real64_curve:portable table16_curve:portable"},
      {kAvx2Only, "avx2", "real32_curve:portable real64_curve:portable table16_curve:portable"},
      {kAvx512, "avx512", "real32_curve:portable real64_curve:portable table16_curve:portable"},
#else
      {kNoAvx, "portable", ""}, {kAvx512, "portable", ""},
#endif
  };
  for (const auto& c : cases) {
    const KernelSet chosen = lumbyte::ChooseKernels(all, count, c.cpu);
    EXPECT_STREQ(c.name, chosen.name);
    EXPECT_EQ(c.others, Origins(chosen, sets, c.name)) << c.name;
    const lumbyte::CpuFeatures& here = lumbyte::ThisCpu();
    if (here.avx2 == c.cpu.avx2 && here.avx512 == c.cpu.avx512 && here.f16c == c.cpu.f16c) {
      EXPECT_EQ(Origins(chosen, sets, ""), Origins(lumbyte::ActiveKernels(), sets, ""));
      EXPECT_STREQ(c.name, lumbyte::ActiveKernels().name);
    }
  }
  std::printf("\nactive: %s\n", Origins(lumbyte::ActiveKernels(), sets, "").c_str());
}

// Each set's conversions are its own code: one set's kernel standing in for
// another's (as when the linker keeps one copy of a function that every
// instruction-set file instantiates) would pass every sweep with the wrong
// instructions, or run instructions the CPU lacks.
TEST(KernelChoice, EachSetHasItsOwnKernels) {
  const std::vector<const KernelSet*> sets = TestedSets();
  lumbyte::ForEachConversion([&](const char* conversion, auto KernelSet::*field) {
    for (std::size_t i = 0; i < sets.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (sets[i]->*field == nullptr) continue;
        EXPECT_NE(sets[i]->*field, sets[j]->*field)
            << conversion << ": " << sets[i]->name << " and " << sets[j]->name
            << " share a kernel";
      }
    }
  });
}

// The AVX-512 code converts here, in this test, whatever else the run
// selects: natively on a CPU with AVX-512, or else as the set built against
// SIMDe, which needs AVX2. Every uint16 and int16 value, a sampled binary32
// cover and the binary64 half-way points against the rules, and a window of
// each kind against the portable set's. A build configured without the
// SIMDe set was asked to leave this unproven, and says so.
TEST(KernelChoice, Avx512KernelsRan) {
#if !defined(LUMBYTE_X86_KERNELS)
  GTEST_SKIP() << "this build has no x86 kernels";
#else
  std::size_t count = 0;
  const KernelSet* const* all = lumbyte::AllKernelSets(&count);
  const KernelSet* avx512 = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    if (all[i]->needs == lumbyte::Needs::kAvx512 && lumbyte::IsSupported(*all[i])) {
      avx512 = all[i];
    }
  }
#  if defined(LUMBYTE_TEST_SIMDE_AVX512)
  if (avx512 == nullptr && lumbyte::IsSupported(lumbyte::kAvx512SimdeKernels)) {
    avx512 = &lumbyte::kAvx512SimdeKernels;
  }
  ASSERT_NE(nullptr, avx512)
      << "this CPU has neither AVX-512 nor the AVX2 that the SIMDe set "
         "needs: the AVX-512 kernels did not run (configure with "
         "-DLUMBYTE_SIMDE_AVX512=OFF to build without this proof)";
#  else
  if (avx512 == nullptr) {
    GTEST_SKIP() << "built with LUMBYTE_SIMDE_AVX512=OFF and this CPU has no "
                    "AVX-512: the AVX-512 kernels did not run";
  }
#  endif
  std::printf("converting with %s\n", avx512->name);
  const KernelSet& portable = *all[0];
  const std::vector<std::uint16_t> u16 = AllUint16Values();
  const std::vector<short> i16(u16.begin(), u16.end());
  std::vector<std::uint8_t> out(u16.size()), expected(u16.size());
  avx512->uint16(u16.data(), out.data(), u16.size());
  for (std::size_t i = 0; i < u16.size(); ++i) ASSERT_EQ(ReferenceUint16(u16[i]), out[i]) << i;
  avx512->int16(i16.data(), out.data(), i16.size());
  for (std::size_t i = 0; i < i16.size(); ++i) ASSERT_EQ(ReferenceInt16(i16[i]), out[i]) << i16[i];

  avx512->real16(u16.data(), out.data(), u16.size());
  for (std::size_t i = 0; i < u16.size(); ++i) ASSERT_EQ(ReferenceReal16(u16[i]), out[i]) << i;

  const std::optional<std::uint32_t> bad = FirstWrongReal32(
      Real32Cover(true), std::size_t{1} << 16,
      [avx512](const float* s, std::uint8_t* d, std::size_t n) { avx512->real32(s, d, n); });
  ASSERT_FALSE(bad.has_value()) << "binary32 bits 0x" << std::hex << *bad;
  const std::vector<double> r64 = HalfwayNeighbourhoods(4);
  avx512->real64(r64.data(), out.data(), r64.size());
  for (std::size_t i = 0; i < r64.size(); ++i) ASSERT_EQ(ReferenceReal64(r64[i]), out[i]) << r64[i];

  lumbyte::IntegerWindow integer;
  lumbyte::MakeIntegerWindow(-160.0, 240.0, lumbyte::IntegerSource::kInt16, &integer);
  avx512->integer_window(u16.data(), out.data(), u16.size(), integer);
  portable.integer_window(u16.data(), expected.data(), u16.size(), integer);
  ASSERT_EQ(expected, out) << "integer window";
  std::vector<float> r32(u16.size());
  for (std::size_t i = 0; i < r32.size(); ++i) r32[i] = (static_cast<float>(i) - 9000.0f) / 40000.0f;
  lumbyte::FloatWindowT<float> window32;
  ASSERT_TRUE(lumbyte::MakeFloatWindow(0.1, 0.9, &window32));
  avx512->real32_window(r32.data(), out.data(), r32.size(), window32);
  portable.real32_window(r32.data(), expected.data(), r32.size(), window32);
  ASSERT_EQ(expected, out) << "binary32 window";
  avx512->real16_window(u16.data(), out.data(), u16.size(), window32);
  portable.real16_window(u16.data(), expected.data(), u16.size(), window32);
  ASSERT_EQ(expected, out) << "binary16 window";
  const std::vector<double> r64w(r32.begin(), r32.end());
  lumbyte::FloatWindowT<double> window64;
  ASSERT_TRUE(lumbyte::MakeFloatWindow(0.9, 0.1, &window64));
  avx512->real64_window(r64w.data(), out.data(), r64w.size(), window64);
  portable.real64_window(r64w.data(), expected.data(), r64w.size(), window64);
  ASSERT_EQ(expected, out) << "binary64 window";
#endif
}

// The CPU decision from register values. Bits: leaf 1 ECX OSXSAVE 27, AVX
// 28, F16C 29; leaf 7 EBX AVX2 5, AVX-512F 16, AVX-512BW 30; XCR0 SSE 1,
// YMM 2, opmask 5, ZMM 6 and 7.
TEST(KernelChoice, CpuDecisionTable) {
  constexpr unsigned kOsxsaveAvx = (1u << 27) | (1u << 28), kF16c = 1u << 29;
  constexpr unsigned kAvx2 = 1u << 5, kF = 1u << 16, kBw = 1u << 30;
  constexpr unsigned long long kYmm = 0x6, kZmm = 0xE6;
  const struct {
    const char* what;
    lumbyte::CpuidValues cpu;
    bool avx2, avx512, f16c;
  } cases[] = {
      {"everything", {13, kOsxsaveAvx | kF16c, kAvx2 | kF | kBw, kZmm}, true, true, true},
      {"AVX2 only", {13, kOsxsaveAvx | kF16c, kAvx2, kYmm}, true, false, true},
      {"AVX2 without F16C", {13, kOsxsaveAvx, kAvx2, kYmm}, true, false, false},
      {"F16C, YMM state not saved", {13, kOsxsaveAvx | kF16c, kAvx2, 0x2}, false, false, false},
      {"F16C, no OSXSAVE", {13, (1u << 28) | kF16c, kAvx2, kYmm}, false, false, false},
      {"F16C, no AVX bit", {13, (1u << 27) | kF16c, kAvx2, kYmm}, false, false, false},
      {"F16C, leaf 7 absent", {6, kOsxsaveAvx | kF16c, kAvx2 | kF | kBw, kZmm}, false, false, true},
      {"AVX-512F without BW", {13, kOsxsaveAvx | kF16c, kAvx2 | kF, kZmm}, true, false, true},
      {"AVX-512BW without F", {13, kOsxsaveAvx | kF16c, kAvx2 | kBw, kZmm}, true, false, true},
      {"ZMM state not enabled", {13, kOsxsaveAvx | kF16c, kAvx2 | kF | kBw, kYmm}, true, false, true},
      {"opmask not enabled", {13, kOsxsaveAvx | kF16c, kAvx2 | kF | kBw, 0xC6}, true, false, true},
      {"upper ZMM not enabled", {13, kOsxsaveAvx | kF16c, kAvx2 | kF | kBw, 0x66}, true, false, true},
      {"AVX-512 without AVX2", {13, kOsxsaveAvx | kF16c, kF | kBw, kZmm}, false, false, true},
      {"nothing", {0, 0, 0, 0}, false, false, false},
  };
  for (const auto& c : cases) {
    const lumbyte::CpuFeatures f = lumbyte::DecideCpuFeatures(c.cpu);
    EXPECT_EQ(c.avx2, f.avx2) << c.what;
    EXPECT_EQ(c.avx512, f.avx512) << c.what;
    EXPECT_EQ(c.f16c, f.f16c) << c.what;
  }
}

// In blocks of 64 Ki patterns spread over threads: each block is one
// kernel call, so block heads and tails are in every call.
TEST_P(KernelTest, Real32AllBitPatterns) {
  const std::optional<std::uint32_t> bad = FirstWrongReal32(
      Real32Cover(UnderQemu()), std::size_t{1} << 16,
      [this](const float* s, std::uint8_t* d, std::size_t n) { set().real32(s, d, n); });
  if (bad) {
    const float x = FloatFromBits(*bad);
    std::uint8_t got = 0;
    set().real32(&x, &got, 1);
    FAIL() << "bits 0x" << std::hex << *bad << std::dec << " (" << x
           << "): got " << int(got) << ", expected " << int(ReferenceReal32(x));
  }
}

TEST_P(KernelTest, Uint16AllValues) {
  const std::vector<std::uint16_t> source = AllUint16Values();
  for (const std::uint8_t fill : kFills) {
    std::vector<std::uint8_t> out(source.size(), fill);
    set().uint16(source.data(), out.data(), source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
      ASSERT_EQ(ReferenceUint16(source[i]), out[i]) << i;
    }
  }
}

TEST_P(KernelTest, Real16AllPatterns) {
  const std::vector<std::uint16_t> source = AllUint16Values();
  for (const std::uint8_t fill : kFills) {
    std::vector<std::uint8_t> out(source.size(), fill);
    set().real16(source.data(), out.data(), source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
      ASSERT_EQ(ReferenceReal16(source[i]), out[i]) << "bits 0x" << std::hex << source[i];
    }
  }
}

// Subnormals flushed on this thread (FTZ and DAZ, or FZ) while in scope.
class ScopedFlushToZero {
 public:
#if defined(__x86_64__) || defined(_M_X64)
  ScopedFlushToZero() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040); }
  ~ScopedFlushToZero() { _mm_setcsr(saved_); }
 private:
  const unsigned saved_;
#elif defined(__aarch64__)
  ScopedFlushToZero() : saved_(Read()) { Write(saved_ | (1ull << 24)); }
  ~ScopedFlushToZero() { Write(saved_); }
 private:
  static unsigned long long Read() {
    unsigned long long v;
    __asm__ volatile("mrs %0, fpcr" : "=r"(v));
    return v;
  }
  static void Write(unsigned long long v) { __asm__ volatile("msr fpcr, %0" : : "r"(v)); }
  const unsigned long long saved_;
#endif
};

// As the loop body runs them: under DefaultFpEnvironment, entered from a
// thread that flushes subnormals (FTZ and DAZ, or FZ), so that a widening
// that leans on subnormal arithmetic (SSE2's product by 2^112) gets it.
// Every pattern, fixed and through a window only subnormals span.
TEST_P(KernelTest, Real16UnderAHostThatFlushesSubnormals) {
  const std::vector<std::uint16_t> source = AllUint16Values();
  lumbyte::FloatWindowT<float> window;
  ASSERT_TRUE(lumbyte::MakeFloatWindow(0, 6e-8, &window));
  const FloatWindow<float> reference(0, 6e-8);
  std::vector<std::uint8_t> fixed(source.size()), windowed(source.size());
  {
    const ScopedFlushToZero flush;
    const lumbyte::DefaultFpEnvironment fp_environment;
    set().real16(source.data(), fixed.data(), source.size());
    set().real16_window(source.data(), windowed.data(), source.size(), window);
  }
  for (std::size_t i = 0; i < source.size(); ++i) {
    ASSERT_EQ(ReferenceReal16(source[i]), fixed[i]) << "bits 0x" << std::hex << source[i];
    ASSERT_EQ(ReferenceReal32Window(Binary16Value(source[i]), reference), windowed[i])
        << "window, bits 0x" << std::hex << source[i];
  }
}

TEST_P(KernelTest, Int16AllValues) {
  std::vector<std::int16_t> source(65536);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::int16_t>(i - 32768);
  for (const std::uint8_t fill : kFills) {
    std::vector<std::uint8_t> out(source.size(), fill);
    set().int16(source.data(), out.data(), source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
      ASSERT_EQ(ReferenceInt16(source[i]), out[i]) << source[i];
    }
  }
}

TEST_P(KernelTest, Real64AroundHalfwayPointsAndSpecials) {
  std::vector<double> source = HalfwayNeighbourhoods(64);
  for (const double special : std::initializer_list<double>{
           0.0, -0.0, 1.0, 0.5, -1.0, 2.0, INFINITY, -INFINITY, NAN, -NAN,
        std::numeric_limits<double>::signaling_NaN(), DBL_MAX, -DBL_MAX,
        DBL_MIN, std::numeric_limits<double>::denorm_min(),
        std::nextafter(0.0, -1.0), std::nextafter(1.0, 2.0)}) {
    source.push_back(special);
  }
  for (const std::uint8_t fill : kFills) {
    std::vector<std::uint8_t> out(source.size(), fill);
    set().real64(source.data(), out.data(), source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
      ASSERT_EQ(ReferenceReal64(source[i]), out[i]) << source[i];
    }
  }
}

// Special values at every position of every vector, for every length up to
// 256 and four misalignments (see CheckEveryLength).
template <typename T, typename Kernel>
void CheckLengths(Kernel kernel) {
  std::vector<T> values;
  if constexpr (std::is_floating_point<T>::value) {
    values = {T(0.5), NAN, T(1), -INFINITY, T(0.25), INFINITY, T(-0.0),
              T(0.999), T(2), T(0.0019607842)};
  } else {
    for (unsigned v : {0u, 65535u, 128u, 129u, 32768u, 65406u, 65407u, 386u}) {
      values.push_back(static_cast<T>(v));  // as int16 too: their bits
    }
  }
  CheckEveryLength(values, kernel, [](T x) { return Reference(x); });
}

TEST_P(KernelTest, EveryShortLengthAndMisalignment) {
  CheckLengths<float>(set().real32);
  CheckLengths<double>(set().real64);
  CheckLengths<std::uint16_t>(set().uint16);
  CheckLengths<std::int16_t>(set().int16);
  // binary16 bits: 0.5, NaN, 1, -inf, a subnormal, inf, -0, 0.999, 2, 1/510
  const std::vector<std::uint16_t> halves = {0x3800, 0x7E00, 0x3C00, 0xFC00, 0x0001,
                                             0x7C00, 0x8000, 0x3BFE, 0x4000, 0x1C04};
  CheckEveryLength(halves, set().real16, [](std::uint16_t h) { return ReferenceReal16(h); });
}

// A run inside a larger buffer, as the loop body passes it: exactly its
// bytes are written, whatever its offset and length.
TEST_P(KernelTest, WritesExactlyItsRun) {
  const std::size_t kSize = 300;
  std::vector<float> source(kSize);
  for (std::size_t i = 0; i < kSize; ++i) {
    source[i] = static_cast<float>(i % 17) / 16.0f;
  }
  const struct {
    std::size_t begin, end;
  } runs[] = {{0, 1}, {7, 8}, {3, 64}, {1, 65}, {64, 128}, {5, 200}, {0, kSize}};
  for (const auto& r : runs) {
    std::vector<std::uint8_t> out(kSize, 0x5A);
    set().real32(source.data() + r.begin, out.data() + r.begin, r.end - r.begin);
    for (std::size_t i = 0; i < kSize; ++i) {
      const bool inside = i >= r.begin && i < r.end;
      ASSERT_EQ(inside ? ReferenceReal32(source[i]) : 0x5A, out[i])
          << "[" << r.begin << ", " << r.end << ") byte " << i;
    }
  }
}

// The loop body writes exactly the bytes of the sub-range it is given.
TEST(ConvertTo8FromT, WritesOnlyItsSubRange) {
  const std::vector<float> source(64, 1.0f);
  const struct {
    std::size_t begin, end;
  } ranges[] = {{0, 0}, {5, 5}, {5, 9}, {0, 1}, {63, 64}, {3, 61}, {0, 64}};
  for (const auto& r : ranges) {
    std::vector<std::uint8_t> out(64, 0x5A);
    const lumbyte::ConvertTo8FromT<float> body(&KernelSet::real32, source.data(), out.data());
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
