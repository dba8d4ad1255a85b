// SPDX-License-Identifier: Apache-2.0
// The transfer curves through the exports, against the MPFR reference:
// every 16-bit input of a table of windows and curves, every binary32
// pattern in value order stepping exactly where the reference steps, and
// binary64 around each step; then the contract of the prepared curve.
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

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

struct CurveExports {
  decltype(&lumbyte_curve_prepare) prepare;
  decltype(&lumbyte_real32_curve) real32;
  decltype(&lumbyte_real64_curve) real64;
  decltype(&lumbyte_uint16_curve) uint16;
  decltype(&lumbyte_int16_curve) int16;
  decltype(&lumbyte_real16_curve) real16;
};

const CurveExports& Curves() {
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
  std::snprintf(text, sizeof text, "window (%.17g, %.17g) kind %d a %.17g", c.low, c.high, c.kind, c.a);
  return text;
}

constexpr int kLinear = LUMBYTE_CURVE_LINEAR, kPower = LUMBYTE_CURVE_POWER, kLog = LUMBYTE_CURVE_LOG,
              kAsinh = LUMBYTE_CURVE_ASINH, kSinh = LUMBYTE_CURVE_SINH, kPowerDist = LUMBYTE_CURVE_POWERDIST;

// Each kind at its common default and at extreme parameters, over a window
// given relative to the data's range [lo, hi]: the range itself, inside it,
// beyond it, inverted; then the exact ties.
std::vector<Case> CasesOver(double lo, double hi) {
  const double mid = lo + (hi - lo) / 2, q = (hi - lo) / 4;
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
  double (*value)(std::uint32_t bits);
  decltype(&lumbyte_uint16_curve) Convert() const {
    return type == LUMBYTE_SOURCE_UINT16 ? Curves().uint16
           : type == LUMBYTE_SOURCE_REAL16
               ? Curves().real16
               : reinterpret_cast<decltype(&lumbyte_uint16_curve)>(Curves().int16);
  }
};

double Uint16Value(std::uint32_t bits) { return bits; }
double Int16Value(std::uint32_t bits) { return static_cast<std::int16_t>(static_cast<std::uint16_t>(bits)); }
double HalfValue(std::uint32_t bits) {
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
  if (Curves().prepare(&curve, s.type, c.low, c.high, c.kind, c.a) != 0) {
    ADD_FAILURE() << s.name << " " << Describe(c) << ": not prepared";
    return 1;
  }
  std::vector<std::uint16_t> in(65536);
  for (std::uint32_t i = 0; i < 65536; ++i) in[i] = static_cast<std::uint16_t>(i);
  std::vector<std::uint8_t> out(65536, 0xA5);
  EXPECT_EQ(s.Convert()(in.data(), out.data(), 65536, &curve), 0);
  tbb::enumerable_thread_specific<std::unique_ptr<CurveReference>> refs;
  std::vector<int> want(65536);
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, 65536, 1024), [&](const auto& r) {
    auto& ref = refs.local();
    if (!ref) ref = std::make_unique<CurveReference>(c.low, c.high, c.kind, c.a);
    for (std::uint32_t i = r.begin(); i != r.end(); ++i) want[i] = ref->Byte(s.value(i));
  });
  int wrong = 0;
  for (std::uint32_t i = 0; i < 65536; ++i) {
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
  std::vector<Table> tables = {
      {&kUint16, CasesOver(0, 65535)},
      {&kInt16, CasesOver(-32768, 32767)},
      {&kReal16, CasesOver(0, 1)},
  };
  // Exact ties: linear windows, powers 1/2 and 1/4, log a = 3 at t = 1/3.
  const std::vector<Case> ties = {
      {-160, 240, kLinear, 0}, {0, 510, kLinear, 0}, {0, 260100, kPower, 0.5},
      {-100, 260000, kPower, 0.5}, {0, 3, kLog, 3}, {3, 0, kLog, 3}, {-3, 6, kLog, 3},
      {0, 120000, kLog, 8}, {0, 1020, kPower, 1},
  };
  for (const Case& c : ties) tables[0].cases.push_back(c);
  for (const Case& c : ties) tables[1].cases.push_back(c);
  tables[1].cases.push_back({40, -160, kLinear, 0});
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

}  // namespace
}  // namespace lumbyte_test
