// SPDX-License-Identifier: Apache-2.0
// The transfer curves through the exports, against the MPFR reference:
// every 16-bit input of a table of windows and curves, every binary32
// pattern in value order stepping exactly where the reference steps, and
// binary64 around each step; then the contract of the prepared curve.
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cases.h"
#include "curve_reference.h"
#include "host_library.h"

namespace lumbyte_test {
namespace {

// Checks the exported transfer-curve functions byte for byte against an MPFR evaluation of the
// same formulas. Curves() resolves the exports once, and each test prepares a lumbyte_curve for
// one source type, applies it to a buffer and compares the bytes with CurveReference or with
// values worked out by hand. The 16-bit sources are small enough to evaluate the reference at
// every input. For floats the tests number the non-NaN values in ascending order, bisect for the
// indices where the reference's byte changes, and check the library at those steps, which holds
// because the curves are monotone. The contract tests cover refusals, copying, truncated counts,
// and inputs that lie on or extremely near a half-way point.
struct CurveExports {
  decltype(&lumbyte_curve_prepare) prepare;
  decltype(&lumbyte_real32_curve) real32;
  decltype(&lumbyte_real64_curve) real64;
  decltype(&lumbyte_uint16_curve) uint16;
  decltype(&lumbyte_int16_curve) int16;
  decltype(&lumbyte_real16_curve) real16;
};

const CurveExports& Curves() {
  // The function-local static runs this lookup once, even when the first calls come from several
  // threads at a time. A null pointer aborts the whole program here, so the tests can call through
  // the table without checking it.
  static const CurveExports e = [] {
    void* const lib = Library().native_handle();
    const CurveExports c = {FIND_EXPORT(lib, lumbyte_curve_prepare), FIND_EXPORT(lib, lumbyte_real32_curve),
                            FIND_EXPORT(lib, lumbyte_real64_curve),  FIND_EXPORT(lib, lumbyte_uint16_curve),
                            FIND_EXPORT(lib, lumbyte_int16_curve),   FIND_EXPORT(lib, lumbyte_real16_curve)};
    if (!c.prepare || !c.real32 || !c.real64 || !c.uint16 || !c.int16 || !c.real16) {
      std::fprintf(stderr, "missing export: a curve function is not exported\n");
      std::abort();
    }
    mpfr_set_emax(mpfr_get_emax_max());
    mpfr_set_emin(mpfr_get_emin_min());
    return c;
  }();
  return e;
}

struct Case {
  double low, high;
  int kind;
  double a;
};

std::string Describe(const Case& c) {
  char text[160];
  // 17 significant digits bring a binary64 value back exactly, so a failing case can be rebuilt
  // from its message. The longest text is a little over 100 characters, which fits the buffer.
  std::snprintf(text, sizeof text, "window (%.17g, %.17g) kind %d a %.17g", c.low, c.high, c.kind, c.a);
  return text;
}

constexpr int kLinear = LUMBYTE_CURVE_LINEAR, kPower = LUMBYTE_CURVE_POWER, kLog = LUMBYTE_CURVE_LOG,
              kAsinh = LUMBYTE_CURVE_ASINH, kSinh = LUMBYTE_CURVE_SINH, kPowerDist = LUMBYTE_CURVE_POWERDIST;

// Each kind at its common default and at extreme parameters, over a window
// given relative to the data's range [lo, hi]: the range itself, inside it,
// beyond it, inverted; then the exact ties.
std::vector<Case> CasesOver(double lo, double hi) {
  // For uint16 the range is 0 to 65535, so mid is 32767.5 and q is 16383.75. The window mid - q to
  // mid + q is then 16383.75 to 49151.25, with bounds that are not inputs themselves and inputs on
  // both sides that must clamp.
  const double mid = lo + (hi - lo) / 2, q = (hi - lo) / 4;
  // The extreme parameters press each formula where it degenerates. 0x1p-1074 is the smallest
  // positive double, and 1 + 0x1p-52 and 1 - 0x1p-53 are the doubles next to 1, where powerdist
  // divides one tiny difference by another; 1 itself would divide by zero and is refused by
  // preparation. A linear row carries 0 because that curve ignores its parameter.
  std::vector<Case> cases = {
      {lo, hi, kLinear, 0},          {lo, hi, kPower, 0.5},        {lo, hi, kPower, 2},
      {lo, hi, kPower, 1 / 2.2},     {lo, hi, kLog, 1000},         {lo, hi, kAsinh, 0.1},
      {lo, hi, kSinh, 1.0 / 3},      {lo, hi, kPowerDist, 1000},   {hi, lo, kLog, 1000},
      {hi, lo, kAsinh, 0.1},         {mid - q, mid + q, kAsinh, 0.05},
      {mid + q / 64, mid - q / 64, kSinh, 1.0 / 3},
      {lo - (hi - lo), hi + (hi - lo), kPower, 0.5},
      {mid, mid + (hi - mid) / 1024, kLog, 1000},
      {lo, hi, kPower, 1e-300},      {lo, hi, kPower, 1e300},      {lo, hi, kPower, 0.25},
      {lo, hi, kLog, 1e-300},        {lo, hi, kLog, 1e300},        {lo, hi, kLog, 0x1p-1074},
      {lo, hi, kAsinh, 1e-300},      {lo, hi, kAsinh, 1e300},      {lo, hi, kAsinh, 0x1p-1074},
      {lo, hi, kSinh, 0.001},        {lo, hi, kSinh, 1e-300},      {lo, hi, kSinh, 1e300},
      {lo, hi, kSinh, 0.02},         {lo, hi, kPowerDist, 1e-300}, {lo, hi, kPowerDist, 1e300},
      {lo, hi, kPowerDist, 1 + 0x1p-52}, {lo, hi, kPowerDist, 1 - 0x1p-53},
      {hi, lo, kPowerDist, 0.001},
  };
  return cases;
}

// 16-bit inputs: the source's bit patterns and their values.
struct Source16 {
  const char* name;
  int type;
  // Gives the number a pattern stands for as a double, which holds every 16-bit value of the three
  // sources exactly, so the reference starts from the same input as the library.
  double (*value)(std::uint32_t bits);
  // The bit patterns through the source's export (int16 reads them as
  // int16_t objects, which they may be read as).
  int Convert(const std::uint16_t* bits, std::uint8_t* out, double n, const lumbyte_curve* c) const {
    // uint16 and real16 share the C type uint16_t, so the pointer type cannot tell them apart and
    // the choice rests on type. Whatever is not one of those two goes to the int16 export.
    if (type == LUMBYTE_SOURCE_UINT16) return Curves().uint16(bits, out, n, c);
    if (type == LUMBYTE_SOURCE_REAL16) return Curves().real16(bits, out, n, c);
    return Curves().int16(reinterpret_cast<const std::int16_t*>(bits), out, n, c);
  }
};

double Uint16Value(std::uint32_t bits) { return bits; }
double Int16Value(std::uint32_t bits) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)); }
double HalfValue(std::uint32_t bits) {
  // Subnormals are fraction * 2^-24, and normal values put back the hidden bit as 1024. For 0x3C00
  // the exponent is 15 and the fraction 0, so the result is 1024 * 2^-10 = 1; 0x0001 gives 2^-24.
  // ldexp is exact here, so no rounding enters the expected value.
  const int exponent = (bits >> 10) & 0x1F, fraction = bits & 0x3FF;
  double v = exponent == 0x1F ? (fraction ? std::numeric_limits<double>::quiet_NaN() : INFINITY)
             : exponent == 0  ? std::ldexp(fraction, -24)
                              : std::ldexp(fraction + 1024, exponent - 25);
  return (bits & 0x8000) ? -v : v;
}

// Compares every pattern with the reference, in parallel; returns the
// number of differing bytes and reports the first few.
int Check16(const Source16& s, const Case& c) {
  lumbyte_curve curve;
  // A refused preparation counts as one failure and ends the case, since there is no curve to
  // convert with.
  if (Curves().prepare(&curve, s.type, c.low, c.high, c.kind, c.a) != 0) {
    ADD_FAILURE() << s.name << " " << Describe(c) << ": not prepared";
    return 1;
  }
  std::vector<std::uint16_t> in(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) in[i] = static_cast<std::uint16_t>(i);
  // The fill makes a skipped output byte show up as a mismatch wherever the reference gives
  // something other than 0xA5.
  std::vector<std::uint8_t> out(65536, 0xA5);
  EXPECT_EQ(s.Convert(in.data(), out.data(), 65536, &curve), 0);
  // CurveReference::Byte works in the object's own MPFR variables, so two threads must not share
  // one. Each thread's slot starts empty and gets its reference on first use, which saves
  // computing the denominator again for every chunk. The tasks write disjoint elements of want and
  // need no lock.
  tbb::enumerable_thread_specific<std::unique_ptr<CurveReference>> refs;
  std::vector<int> want(65536);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, 65536, 1024), [&](const auto& r) {
    auto& ref = refs.local();
    if (!ref) ref = std::make_unique<CurveReference>(c.low, c.high, c.kind, c.a);
    for (std::uint32_t i = r.begin(); i != r.end(); ++i) want[i] = ref->Byte(s.value(i));
  });
  int wrong = 0;
  for (std::uint32_t i = 0; i < 65536; ++i) {
    // The increment runs only on a mismatch and before the limit is tested, so wrong counts every
    // differing byte while just the first three are reported.
    if (out[i] != want[i] && ++wrong <= 3) {
      ADD_FAILURE() << s.name << " " << Describe(c) << ": bits " << i << " value " << s.value(i)
                    << " gives " << int{out[i]} << ", reference " << want[i];
    }
  }
  return wrong;
}

const Source16 kUint16 = {"uint16", LUMBYTE_SOURCE_UINT16, Uint16Value};
const Source16 kInt16 = {"int16", LUMBYTE_SOURCE_INT16, Int16Value};
const Source16 kReal16 = {"real16", LUMBYTE_SOURCE_REAL16, HalfValue};

TEST(CurveSixteenBit, EveryInputMatchesTheReference) {
  struct Table {
    const Source16* source;
    std::vector<Case> cases;
  };
  // The order matters: below, tables[0] is extended as uint16, tables[1] as int16 and tables[2] as
  // real16.
  std::vector<Table> tables = {
      {&kUint16, CasesOver(0, 65535)},
      {&kInt16, CasesOver(-32768, 32767)},
      {&kReal16, CasesOver(0, 1)},
  };
  // Exact ties: linear windows, powers 1/2, 1/4 and 1/16, log where a + 1 is
  // a power of two or three (a = 3 at t = 1/3: 127.5), powerdist 81 and 25
  // (t = 1/2), and a window past them.
  const std::vector<Case> ties = {
      {-160, 240, kLinear, 0}, {0, 510, kLinear, 0}, {0, 260100, kPower, 0.5},
      {-100, 260000, kPower, 0.5}, {0, 3, kLog, 3}, {3, 0, kLog, 3}, {-3, 6, kLog, 3},
      {0, 120000, kLog, 8}, {0, 1020, kPower, 1}, {0, 63, kLog, 63}, {0, 1023, kLog, 1023},
      {0, 4095, kLog, 4095}, {5000, 1, kLog, 1023}, {0, 65535, kPower, 0.125},
      {0, 2, kPowerDist, 81}, {0, 4, kPowerDist, 25}, {0, 65536, kPower, 0x1p-4},
  };
  // Both integer sources take the tie cases. With the window 0 to 260100 = 510^2 and power 0.5,
  // 255 f is sqrt(x) / 2, so every odd square is a tie: x = 9 gives 1.5, which must become 2.
  for (const Case& c : ties) tables[0].cases.push_back(c);
  for (const Case& c : ties) tables[1].cases.push_back(c);
  tables[1].cases.push_back({40, -160, kLinear, 0});
  // 65504 is the largest finite half, 0x1p-24 the smallest subnormal and 0x1p-14 the smallest
  // normal, so these windows reach both ends of the format. As every bit pattern is converted,
  // infinities and NaNs are checked in each case as well.
  const std::vector<Case> half_cases = {
      {-65504, 65504, kAsinh, 0.1}, {0, 3, kLog, 3},          {0x1p-24, 0x1p-14, kPower, 0.5},
      {0, 1e-3, kLog, 1000},        {-1, 1, kLinear, 0},      {65504, -65504, kSinh, 1.0 / 3},
      {0, 0.25, kPower, 0.5},       {-0.0, 1, kPowerDist, 10},
  };
  for (const Case& c : half_cases) tables[2].cases.push_back(c);
  for (const Table& t : tables) {
    for (const Case& c : t.cases) Check16(*t.source, c);
  }
}


// Float sources: ordered indices of the non-NaN values, -inf first.
double Real32At(std::uint64_t i) {
  // Negative patterns grow in magnitude as their bits grow, so they are counted backwards. Index 0
  // is -inf, 0x7F800000 is -0, 0x7F800001 is +0 and the last index, 0xFF000001, is +inf. The two
  // zeros keep separate indices although they compare equal.
  const std::uint32_t bits = i < 0x7F800001u ? 0x80000000u | (0x7F800000u - static_cast<std::uint32_t>(i))
                                             : static_cast<std::uint32_t>(i - 0x7F800001u);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
// Each sign has 0x7F800001 patterns that are not NaN: zero, the finite values and infinity.
constexpr std::uint64_t kReal32Count = 2 * std::uint64_t{0x7F800001u};

double Real64At(std::uint64_t i) {
  const std::uint64_t top = 0x7FF0000000000000ULL;
  // The same numbering for binary64: index top is -0 and top + 1 is +0. The count of values, 2 *
  // (top + 1), still fits in 64 bits.
  const std::uint64_t bits = i <= top ? 0x8000000000000000ULL | (top - i) : i - top - 1;
  double d;
  std::memcpy(&d, &bits, 8);
  return d;
}
constexpr std::uint64_t kReal64Count = 2 * (0x7FF0000000000000ULL + 1);

// The reference's steps, found by bisection on its own bytes: for each k,
// the least index whose byte is >= k (upright) or < k (inverted).
std::vector<std::uint64_t> ReferenceSteps(CurveReference* ref, const Case& c, std::uint64_t n,
                                          double (*at)(std::uint64_t)) {
  // The bisection relies on the reference being monotone over the indices. It always finds an
  // index below n, because the last value is +inf, whose byte is 255 upright and 0 inverted. Where
  // the byte jumps over several values, the steps in between share one index. Element 0 is not a
  // step and stays 0.
  const bool upright = c.high > c.low;
  std::vector<std::uint64_t> steps(256, 0);
  for (int k = 1; k <= 255; ++k) {
    std::uint64_t lo = 0, hi = n;  // the answer lies in [lo, hi]
    while (lo < hi) {
      const std::uint64_t mid = lo + (hi - lo) / 2;
      const int b = ref->Byte(at(mid));
      if (upright ? b >= k : b < k) hi = mid; else lo = mid + 1;
    }
    steps[k] = lo;
  }
  return steps;
}

// Keep the order, as the sweep picks its cases by position. The third window is 2^-16 wide just
// above 0.5, where floats are 2^-24 apart, so it spans 256 float spacings and neighbouring inputs
// can be several bytes apart.
const std::vector<Case> kFloatCases = {
    {0, 1, kAsinh, 0.1},          {1, 0, kLog, 1000},         {0.5, 0.5 + 0x1p-16, kSinh, 0.001},
    {0, 3, kLog, 3},              {-1e30, 1e30, kPower, 0.5}, {0, 1, kLinear, 0},
    {-1000, -200, kPowerDist, 1000}, {1e-30, -1e-38, kPower, 2.2},
    // subnormal bounds with ties at odd multiples of 2^-1074, and the widest
    {0, 510 * 0x1p-1074, kLinear, 0},  {0, 260100 * 0x1p-1074, kPower, 0.5},
    {-1.7976931348623157e308, 1.7976931348623157e308, kAsinh, 0.1},
    // power 1/8, whose steps c^8 are compared exactly in two-double parts
    {0, 0x1p-8, kPower, 0.125},
    // rational steps in wide integers, with ties: power 2^-4 (t = 2^-16,
    // 6^-16) and powerdist 81 (t = 1/2)
    {0, 1, kPower, 0x1p-4},  {0, 43046721, kPower, 0x1p-4},  {0, 2, kPowerDist, 81},
};
// The binary32 sweep takes the first four (each 2^32 conversions).
constexpr std::size_t kSweptCases = 4;

// Every binary32 pattern in value order: the bytes are monotone and step
// exactly at the reference's steps; NaNs give 0.
// Sanitizer builds (and qemu) check the binary32 steps of these curves as
// the others' instead: around each step and at random (CurveReal64).
bool Sampled() {
#if defined(LUMBYTE_TEST_SANITIZED)
  return true;
#else
  return UnderQemu();
#endif
}

TEST(CurveReal32, EveryPatternStepsWhereTheReferenceDoes) {
  if (Sampled()) GTEST_SKIP() << "sampled build: CurveReal64 checks these curves' binary32 steps";
  for (std::size_t ci = 0; ci < kSweptCases; ++ci) {
    const Case& c = kFloatCases[ci];
    lumbyte_curve curve;
    ASSERT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL32, c.low, c.high, c.kind, c.a), 0);
    CurveReference ref(c.low, c.high, c.kind, c.a);
    const std::vector<std::uint64_t> want = ReferenceSteps(&ref, c, kReal32Count, Real32At);
    const bool upright = c.high > c.low;
    constexpr std::uint64_t kBlock = 1 << 16;
    // The count rounds up: 0xFF000002 values make 65281 blocks, the last one holding just the
    // largest finite float and +inf.
    const std::uint64_t blocks = (kReal32Count + kBlock - 1) / kBlock;
    // Blocks finish in any order, so each keeps its end bytes and the changes that fall between
    // two blocks are looked at after the parallel loop.
    std::vector<std::uint8_t> first(blocks), last(blocks);
    std::vector<std::atomic<std::uint64_t>> got(256);
    // kReal32Count is above every valid index. It starts the search for a minimum and stays in
    // place for a step that never occurs, which then fails the comparison with the reference.
    for (auto& g : got) g = kReal32Count;
    std::atomic<int> unordered{0};
    tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, blocks), [&](const auto& r) {
      std::vector<float> in(kBlock);
      std::vector<std::uint8_t> out(kBlock);
      for (std::uint64_t b = r.begin(); b != r.end(); ++b) {
        const std::uint64_t begin = b * kBlock;
        const std::uint64_t n = std::min(kBlock, kReal32Count - begin);
        for (std::uint64_t i = 0; i < n; ++i) in[i] = static_cast<float>(Real32At(begin + i));
        Curves().real32(in.data(), out.data(), static_cast<double>(n), &curve);
        first[b] = out[0];
        last[b] = out[n - 1];
        for (std::uint64_t i = 1; i < n; ++i) {
          if (out[i] == out[i - 1]) continue;
          // A change in the wrong direction is counted here, and the range from..to below comes
          // out empty for it, so it records no step.
          if ((out[i] > out[i - 1]) != upright) ++unordered;
          // Steps k between the two bytes start at begin + i.
          const int from = upright ? out[i - 1] + 1 : out[i];
          // One change may pass several steps. Upright, 3 to 6 records keys 4, 5 and 6 at this
          // index. Inverted, 6 to 3 gives k = 3, 4 and 5, hence keys 4, 5 and 6 again, now meaning
          // the first byte below each key, which is how ReferenceSteps defines them.
          const int to = upright ? out[i] : out[i - 1] - 1;
          for (int k = from; k <= to; ++k) {
            const int key = upright ? k : k + 1;  // inverted: first index below k + 1
            if (key > 255) continue;
            std::uint64_t seen = got[key].load();
            // An atomic minimum: a failed exchange reloads seen, and the loop ends once this index
            // is stored or another thread has stored one that is no larger.
            while (begin + i < seen && !got[key].compare_exchange_weak(seen, begin + i)) {}
          }
        }
      }
    });
    // Repeats the step logic for the pair of values on either side of each block boundary, which
    // no task compared. The tasks are done by now, so a plain test and store is enough.
    for (std::uint64_t b = 1; b < blocks; ++b) {
      if (first[b] != last[b - 1]) {
        if ((first[b] > last[b - 1]) != upright) ++unordered;
        const int from = upright ? last[b - 1] + 1 : first[b];
        const int to = upright ? first[b] : last[b - 1] - 1;
        for (int k = from; k <= to; ++k) {
          const int key = upright ? k : k + 1;
          if (key <= 255 && b * kBlock < got[key]) got[key] = b * kBlock;
        }
      }
    }
    EXPECT_EQ(unordered.load(), 0) << Describe(c);
    // The steps record changes only, so the byte at -inf fixes the level they start from. Together
    // with the order check and the 255 step positions it determines the byte of every non-NaN
    // pattern.
    EXPECT_EQ(first[0], ref.Byte(-INFINITY)) << Describe(c);
    for (int k = 1; k <= 255; ++k) {
      EXPECT_EQ(got[k].load(), want[k]) << Describe(c) << " step " << k << " at " << Real32At(want[k]);
    }
    // NaNs.
    std::vector<float> nan(1 << 16);
    std::vector<std::uint8_t> out(1 << 16);
    int nonzero = 0;
    for (std::uint32_t top : {0x7F800001u, 0xFF800001u}) {
      // Each sign has 0x7FFFFF NaN patterns, taken in 127 full chunks and one of 65535. The
      // highest patterns reached are 0x7FFFFFFF and 0xFFFFFFFF, so the 32-bit sum does not wrap.
      // The patterns are copied in as bytes to keep their payloads.
      for (std::uint32_t start = 0; start < 0x7FFFFF; start += 1 << 16) {
        const std::uint32_t n = std::min<std::uint32_t>(1 << 16, 0x7FFFFF - start);
        for (std::uint32_t i = 0; i < n; ++i) {
          const std::uint32_t bits = top + start + i;
          std::memcpy(&nan[i], &bits, 4);
        }
        Curves().real32(nan.data(), out.data(), n, &curve);
        for (std::uint32_t i = 0; i < n; ++i) nonzero += out[i] != 0;
      }
    }
    EXPECT_EQ(nonzero, 0) << Describe(c);
  }
}

// Binary64, and binary32 for the cases the sweep leaves out: 32 values on
// each side of every step of the reference, and random values over the
// window and over all patterns.
TEST(CurveReal64, AroundEveryStepAndAtRandom) {
  // The fixed seed makes a run repeatable. Both loops draw from this one generator, so the random
  // binary64 inputs depend on how many binary32 cases came before them.
  std::mt19937_64 random(34);
  for (std::size_t ci = Sampled() ? 0 : kSweptCases; ci < kFloatCases.size(); ++ci) {
    const Case& c = kFloatCases[ci];
    lumbyte_curve curve;
    ASSERT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL32, c.low, c.high, c.kind, c.a), 0);
    CurveReference ref(c.low, c.high, c.kind, c.a);
    const std::vector<std::uint64_t> steps = ReferenceSteps(&ref, c, kReal32Count, Real32At);
    std::vector<float> in;
    for (int k = 1; k <= 255; ++k) {
      for (int d = -32; d < 32; ++d) {
        // For a step below index 32 a negative d wraps to a huge unsigned number, which the bound
        // on the next line drops along with indices past the end. The range covers 32 values below
        // the step and 32 from the step upward.
        const std::uint64_t i = steps[k] + static_cast<std::uint64_t>(d);
        if (i < kReal32Count) in.push_back(static_cast<float>(Real32At(i)));
      }
    }
    for (int i = 0; i < 20000; ++i) in.push_back(static_cast<float>(Real32At(random() % kReal32Count)));
    std::vector<std::uint8_t> out(in.size());
    ASSERT_EQ(Curves().real32(in.data(), out.data(), static_cast<double>(in.size()), &curve), 0);
    int wrong = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      // The samples are compared with the reference directly and not through the steps, so this
      // check does not lean on monotonicity.
      const int want = ref.Byte(in[i]);
      if (out[i] != want && ++wrong <= 3) {
        ADD_FAILURE() << "real32 " << Describe(c) << ": " << in[i] << " gives " << int{out[i]}
                      << ", reference " << want;
      }
    }
  }
  for (const Case& c : kFloatCases) {
    lumbyte_curve curve;
    ASSERT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL64, c.low, c.high, c.kind, c.a), 0);
    CurveReference ref(c.low, c.high, c.kind, c.a);
    const std::vector<std::uint64_t> steps = ReferenceSteps(&ref, c, kReal64Count, Real64At);
    std::vector<double> in;
    for (int k = 1; k <= 255; ++k) {
      for (int d = -32; d < 32; ++d) {
        const std::uint64_t i = steps[k] + static_cast<std::uint64_t>(d);
        if (i < kReal64Count) in.push_back(Real64At(i));
      }
    }
    std::uniform_real_distribution<double> over(std::fmin(c.low, c.high), std::fmax(c.low, c.high));
    for (int i = 0; i < 20000; ++i) in.push_back(over(random));
    // Raw 64-bit patterns reach all magnitudes and both signs, nearly all of them far outside the
    // window. About one in 2048 is a NaN, for which the reference gives 0.
    for (int i = 0; i < 20000; ++i) {
      const std::uint64_t bits = random();
      double v;
      std::memcpy(&v, &bits, 8);
      in.push_back(v);
    }
    std::vector<std::uint8_t> out(in.size());
    ASSERT_EQ(Curves().real64(in.data(), out.data(), static_cast<double>(in.size()), &curve), 0);
    int wrong = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const int want = ref.Byte(in[i]);
      if (out[i] != want && ++wrong <= 3) {
        ADD_FAILURE() << Describe(c) << ": " << in[i] << " gives " << int{out[i]} << ", reference " << want;
      }
    }
  }
}

// The contract of a prepared curve: what preparation refuses, what the
// apply functions refuse (writing nothing), copies, counts.
TEST(CurveContract, PreparationRefusesWhatIsNoCurve) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = INFINITY;
  struct Bad {
    int type;
    double low, high;
    int kind;
    double a;
  };
  // The rows cover bounds that are not finite, windows of zero width (-0.0 and 0.0 are equal),
  // kinds and source types outside the known ones, and powerdist with a = 1, whose formula divides
  // by a - 1.
  const Bad bad[] = {
      {LUMBYTE_SOURCE_UINT16, nan, 1, kLinear, 0},   {LUMBYTE_SOURCE_UINT16, 0, inf, kLinear, 0},
      {LUMBYTE_SOURCE_UINT16, -inf, 0, kLinear, 0},  {LUMBYTE_SOURCE_UINT16, 5, 5, kLinear, 0},
      {LUMBYTE_SOURCE_REAL32, -0.0, 0.0, kLinear, 0}, {LUMBYTE_SOURCE_UINT16, 0, 1, 0, 1},
      {LUMBYTE_SOURCE_UINT16, 0, 1, 7, 1},           {0, 0, 1, kLinear, 0},
      {6, 0, 1, kLinear, 0},                          {-1, 0, 1, kLinear, 0},
      {LUMBYTE_SOURCE_UINT16, 0, 1, kPowerDist, 1},
  };
  lumbyte_curve curve;
  for (const Bad& b : bad) {
    // Preparing a good curve first in each round shows that the failed call itself makes the
    // struct unusable, and not something left over from an earlier round.
    ASSERT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_UINT16, 0, 100, kLinear, 0), 0);
    EXPECT_NE(Curves().prepare(&curve, b.type, b.low, b.high, b.kind, b.a), 0)
        << b.type << " " << b.low << " " << b.high << " " << b.kind << " " << b.a;
    // Nothing usable is left, though the struct held a curve before.
    const std::uint16_t in[2] = {1, 2};
    std::uint8_t out[2] = {0x5A, 0x5A};
    EXPECT_NE(Curves().uint16(in, out, 2, &curve), 0);
    EXPECT_EQ(out[0], 0x5A);
  }
  // Linear is left out, since it takes any parameter. For the others the parameter must be finite
  // and above zero, and the two accepted values are the smallest and the largest such doubles.
  for (int kind : {kPower, kLog, kAsinh, kSinh, kPowerDist}) {
    for (double a : {0.0, -0.0, -1.0, nan, inf, -inf, -1e-300}) {
      EXPECT_NE(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL64, 0, 1, kind, a), 0) << kind << " " << a;
    }
    EXPECT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL64, 0, 1, kind, 0x1p-1074), 0) << kind;
    EXPECT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL64, 0, 1, kind, 1.7976931348623157e308), 0)
        << kind;
  }
  // The linear curve ignores its parameter; any finite window is one.
  EXPECT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL64, 0, 1, kLinear, nan), 0);
  EXPECT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL64, -1.7976931348623157e308,
                             1.7976931348623157e308, kAsinh, 0.1), 0);
  EXPECT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL64, 0, 0x1p-1074, kLog, 1000), 0);
  EXPECT_NE(Curves().prepare(nullptr, LUMBYTE_SOURCE_REAL64, 0, 1, kLinear, 0), 0);
}

TEST(CurveContract, ApplyRefusesCurvesNotPreparedForItsType) {
  // A struct of zero bytes stands for one that was never prepared. Each apply function has to
  // return nonzero for it and leave the output alone.
  auto zero = std::make_unique<lumbyte_curve>();
  std::memset(zero.get(), 0, sizeof *zero);
  float f[3] = {0.5f, 1, 2};
  double d[3] = {0.5, 1, 2};
  std::uint16_t u[3] = {1, 2, 3};
  std::int16_t s16[3] = {1, 2, 3};
  std::uint8_t out[3] = {0x5A, 0x5A, 0x5A};
  const auto untouched = [&] { return out[0] == 0x5A && out[1] == 0x5A && out[2] == 0x5A; };
  EXPECT_NE(Curves().real32(f, out, 3, zero.get()), 0);
  EXPECT_NE(Curves().real64(d, out, 3, zero.get()), 0);
  EXPECT_NE(Curves().uint16(u, out, 3, zero.get()), 0);
  EXPECT_NE(Curves().int16(s16, out, 3, zero.get()), 0);
  EXPECT_NE(Curves().real16(u, out, 3, zero.get()), 0);
  EXPECT_NE(Curves().real32(f, out, 3, nullptr), 0);
  EXPECT_TRUE(untouched());
  const int types[] = {LUMBYTE_SOURCE_REAL32, LUMBYTE_SOURCE_REAL64, LUMBYTE_SOURCE_UINT16,
                       LUMBYTE_SOURCE_INT16, LUMBYTE_SOURCE_REAL16};
  for (int type : types) {
    lumbyte_curve curve;
    ASSERT_EQ(Curves().prepare(&curve, type, 0, 4, kAsinh, 0.1), 0);
    // Each export is tried on a curve prepared for one type, and exactly one may accept it. uint16
    // and real16 take the same pointer type, so the source type kept in the curve has to tell them
    // apart.
    const int accepted = (Curves().real32(f, out, 3, &curve) == 0) + (Curves().real64(d, out, 3, &curve) == 0) +
                         (Curves().uint16(u, out, 3, &curve) == 0) + (Curves().int16(s16, out, 3, &curve) == 0) +
                         (Curves().real16(u, out, 3, &curve) == 0);
    EXPECT_EQ(accepted, 1) << "type " << type;
  }
}

TEST(CurveContract, ACopyIsAPreparedCurveAndCountsAreTruncated) {
  auto curve = std::make_unique<lumbyte_curve>();
  auto copy = std::make_unique<lumbyte_curve>();
  ASSERT_EQ(Curves().prepare(curve.get(), LUMBYTE_SOURCE_REAL64, 1, 0, kLog, 1000), 0);
  std::memcpy(copy.get(), curve.get(), sizeof *curve);
  // Overwriting the original shows that the copy holds no pointer into it, so callers may move a
  // prepared curve with memcpy.
  std::memset(curve.get(), 0xEE, sizeof *curve);  // the original is gone
  std::vector<double> in(1000);
  // The inputs run from -0.1 to 1.1 over the inverted window 1 to 0, so both clamped ends are
  // included.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = -0.1 + 1.2 * static_cast<double>(i) / 999;
  std::vector<std::uint8_t> out(in.size() + 1, 0x5A);
  // A count of 2.9 is cut to 2, so the third byte keeps its fill. A NaN count below succeeds as
  // well and leaves that byte alone, and the extra element at the end of out catches a write past
  // the full count.
  ASSERT_EQ(Curves().real64(in.data(), out.data(), 2.9, copy.get()), 0);
  EXPECT_EQ(out[2], 0x5A);
  ASSERT_EQ(Curves().real64(in.data(), out.data(), std::numeric_limits<double>::quiet_NaN(), copy.get()), 0);
  EXPECT_EQ(out[2], 0x5A);
  ASSERT_EQ(Curves().real64(in.data(), out.data(), static_cast<double>(in.size()), copy.get()), 0);
  EXPECT_EQ(out[in.size()], 0x5A);
  CurveReference ref(1, 0, kLog, 1000);
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], ref.Byte(in[i])) << in[i];
}

// Ties go up, each a case where the real number is exactly k - 1/2.
TEST(CurveContract, TiesGoUp) {
  struct Tie {
    double low, high;
    int kind;
    double a;
    std::uint16_t x;
    int byte, below;  // at x and at x - 1
  };
  const Tie ties[] = {
      {0, 3, kLog, 3, 1, 128, 0},              // log 2 / log 4 = 1/2
      {0, 260100, kPower, 0.5, 65025, 128, 127},  // sqrt(1/4) = 1/2: 127.5
      {0, 260100, kPower, 0.5, 1, 1, 0},        // sqrt(1/260100) = 1/510: 0.5
      {0, 510, kLinear, 0, 1, 1, 0},
      {0, 120000, kLog, 8, 30000, 128, 127},     // log 3 / log 9
      {0, 63, kLog, 63, 1, 43, 0},               // log 2 / log 64 = 1/6: 42.5
      {0, 1023, kLog, 1023, 1, 26, 0},           // 1/10: 25.5
      {0, 1023, kLog, 1023, 7, 77, 72},          // log 8 / log 1024: 76.5
      {0, 4095, kLog, 4095, 3, 43, 34},          // log 4 / log 4096 = 1/6
      {0, 2, kPowerDist, 81, 1, 26, 0},          // (81^(1/2) - 1) / 80 = 1/10
      {0, 4, kPowerDist, 25, 2, 43, 13},         // (5 - 1) / 24 = 1/6
  };
  for (const Tie& t : ties) {
    lumbyte_curve curve;
    ASSERT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_UINT16, t.low, t.high, t.kind, t.a), 0);
    // Every x in the table is at least 1, so x - 1 does not wrap. The neighbour below shows that
    // the step lies exactly at x: for log 1023 at x = 6, 25.5 * log2(7) is about 71.6, giving 72,
    // while x = 7 is the tie 76.5, giving 77.
    const std::uint16_t in[2] = {static_cast<std::uint16_t>(t.x - 1), t.x};
    std::uint8_t out[2];
    ASSERT_EQ(Curves().uint16(in, out, 2, &curve), 0);
    EXPECT_EQ(out[1], t.byte) << t.kind << " " << t.a << " at " << t.x;
    EXPECT_EQ(out[0], t.below) << t.kind << " " << t.a << " at " << t.x - 1;
  }
  lumbyte_curve curve;
  // At 40 the window is half crossed: (40 + 160) / 400 = 1/2, so 255 f is 127.5 and rounds up to
  // 128.
  ASSERT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_INT16, -160, 240, kLinear, 0), 0);
  const std::int16_t ct[1] = {40};
  std::uint8_t out[1];
  ASSERT_EQ(Curves().int16(ct, out, 1, &curve), 0);
  EXPECT_EQ(out[0], 128);
}

// The tie families of float sources: 255 f(t) = k - 1/2 exactly at x, so x
// gives k and the double below it k - 1.
TEST(CurveContract, FloatTiesGoUp) {
  struct Tie {
    double low, high;
    int kind;
    double a;
    double x;
    int byte;  // and byte - 1 at the double below x, but 0 below 2^-1074
  };
  const double p16 = 43046721;  // 3^16
  // In the fifth row x is 5^16 * 2^-16, so t = (5/6)^16, f = 5/6 and 255 f = 212.5, which gives
  // 213. In the eighth, a = 2^-40 * (2 + 2^-40), so a * t at x = 1 is exactly 2^-40 and f = log(1
  // + 2^-40) / log((1 + 2^-40)^2) = 1/2.
  const Tie ties[] = {
      {0, 1, kPower, 0x1p-4, 0x1p-16, 128},        // (2^-16)^(1/16) = 1/2
      {0, 1, kPower, 0x1p-5, 0x1p-32, 128},        // 2^-j: t = 2^-(2^j)
      {0, 0x1p-50, kPower, 0x1p-10, 0x1p-1074, 128},  // t = 2^-1024
      {0, p16, kPower, 0x1p-4, 0x1p-16, 43},       // t = 6^-16: 1/6, 42.5
      {0, p16, kPower, 0x1p-4, 5 * 5 * 5 * 5 * 0x1p-16 * 625 * 625 * 625, 213},  // 5/6
      {0, 2, kPowerDist, 81, 1, 26},               // (9 - 1) / 80 = 1/10: 25.5
      {0, 2, kPowerDist, 25, 1, 43},               // (5 - 1) / 24 = 1/6
      {0, 2 + 0x1p-40, kLog, 0x1p-39 + 0x1p-80, 1, 128},  // a + 1 = (1 + 2^-40)^2
      {0, 0x1p53 + 2, kLog, 0x1p106 + 0x1p54, 1, 128},     // a + 1 = (2^53 + 1)^2
  };
  for (const Tie& t : ties) {
    for (int source : {LUMBYTE_SOURCE_REAL64, LUMBYTE_SOURCE_REAL32}) {
      // A row is a tie for binary32 only if x and the window survive the conversion to float. 2 +
      // 0x1p-40 and 3^16 need more than 24 bits, and 0x1p-1074 would become 0, so such rows run as
      // binary64 alone.
      if (source == LUMBYTE_SOURCE_REAL32 &&
          (static_cast<double>(static_cast<float>(t.x)) != t.x ||
           static_cast<double>(static_cast<float>(t.high)) != t.high)) {
        continue;
      }
      lumbyte_curve curve;
      ASSERT_EQ(Curves().prepare(&curve, source, t.low, t.high, t.kind, t.a), 0);
      std::uint8_t out[2];
      if (source == LUMBYTE_SOURCE_REAL64) {
        const double in[2] = {std::nextafter(t.x, 0.0), t.x};
        ASSERT_EQ(Curves().real64(in, out, 2, &curve), 0);
      } else {
        const float in[2] = {std::nextafter(static_cast<float>(t.x), 0.0f), static_cast<float>(t.x)};
        ASSERT_EQ(Curves().real32(in, out, 2, &curve), 0);
      }
      EXPECT_EQ(out[1], t.byte) << t.kind << " " << t.a << " at " << t.x << " source " << source;
      // Below the smallest subnormal comes 0, which lies at the window's low end and gives 0
      // instead of byte - 1.
      EXPECT_EQ(out[0], t.x == 0x1p-1074 ? 0 : t.byte - 1) << t.kind << " " << t.a << " below " << t.x << " source " << source;
    }
  }
}

// Values a hair (about 2^-85 of t) off each kind of rational step, inside
// the double-double bound, so only the exact comparison decides them.
TEST(CurveContract, NearARationalStepTheExactComparisonDecides) {
  struct Near {
    double low, high;
    int kind;
    double a;
    double x;
    int byte;
  };
  const double e = 0x1p-100;
  // At low = 0 each x would be an exact tie. Lowering low by e raises t by a hair and must give
  // the upper byte; raising it lowers t and must give the byte beneath. In the first pair t is
  // about 2^-16 * (1 + 2^-84) or 2^-16 * (1 - 2^-84), so the bytes are 128 and 127.
  const Near cases[] = {
      {-e, 1, kPower, 0x1p-4, 0x1p-16, 128},  {e, 1, kPower, 0x1p-4, 0x1p-16, 127},
      {-e, 43046721, kPower, 0x1p-4, 0x1p-16, 43},  {e, 43046721, kPower, 0x1p-4, 0x1p-16, 42},
      {-e, 2, kPowerDist, 81, 1, 26},         {e, 2, kPowerDist, 81, 1, 25},
      {-e, 3, kLog, 3, 1, 128},               {e, 3, kLog, 3, 1, 127},
      {-e, 2 + 0x1p-40, kLog, 0x1p-39 + 0x1p-80, 1, 128},
      {e, 2 + 0x1p-40, kLog, 0x1p-39 + 0x1p-80, 1, 127},
      {-e, 0x1p-8, kPower, 0.125, 0x1p-16, 128}, {e, 0x1p-8, kPower, 0.125, 0x1p-16, 127},
  };
  for (const Near& c : cases) {
    lumbyte_curve curve;
    ASSERT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL64, c.low, c.high, c.kind, c.a), 0);
    std::uint8_t out[1];
    ASSERT_EQ(Curves().real64(&c.x, out, 1, &curve), 0);
    EXPECT_EQ(out[0], c.byte) << c.kind << " " << c.a << " low " << c.low << " at " << c.x;
    CurveReference ref(c.low, c.high, c.kind, c.a);
    // Checks the table itself against the reference. The offsets from the tie are far larger than
    // the 2^-152 within which CurveReference treats a value as a tie, so it can tell the two sides
    // apart.
    EXPECT_EQ(ref.Byte(c.x), c.byte) << c.kind << " " << c.a << " low " << c.low;
  }
}

// The linear curve rounds the window exactly, where lumbyte_real32's IEEE
// steps carry 128 inputs up a byte: those give one less here.
TEST(CurveContract, LinearIsTheExactWindowForFloats) {
  lumbyte_curve curve;
  ASSERT_EQ(Curves().prepare(&curve, LUMBYTE_SOURCE_REAL32, 0, 1, kLinear, 0), 0);
  // All 128 patterns lie just below a half-way point. 1/510 would need the fraction 32896.502 and
  // 0x3B008080 has 32896, so the exact byte is 0 where the other rule gives 1. Likewise entry j of
  // the loop sits just under the tie for 128 + j, so its exact byte is 127 + j.
  std::vector<std::uint32_t> bits = {0x3B008080u};
  for (std::uint32_t j = 1; j <= 127; ++j) bits.push_back(0x3F000000u + j * 0x010101u);
  std::vector<float> in(bits.size());
  std::memcpy(in.data(), bits.data(), bits.size() * 4);
  std::vector<std::uint8_t> exact(in.size()), ieee(in.size());
  ASSERT_EQ(Curves().real32(in.data(), exact.data(), static_cast<double>(in.size()), &curve), 0);
  LoadedExports().real32(in.data(), ieee.data(), static_cast<double>(in.size()));
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_EQ(exact[i] + 1, ieee[i]) << in[i];
}

}  // namespace
}  // namespace lumbyte_test
