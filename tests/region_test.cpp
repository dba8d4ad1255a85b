// SPDX-License-Identifier: Apache-2.0
// lumbyte_region through the export: every source type and rule, into
// bytes and through colours, over the table of layouts, against the flat
// export on the gathered elements; and the layouts it refuses, with nothing
// written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "region_cases.h"
#include "test_support.h"

namespace lumbyte_test {
namespace {

// Compares api.region with the flat exports on the same elements, then checks that empty and
// refused layouts leave the destination as it was. CheckEveryLayout covers the fixed and window
// rules and CheckCurveLayouts the curve rule; both wrap the two exports in lambdas and leave the
// laying out, gathering and comparing to CheckRegion. The other tests fill a lumbyte_layout by
// hand, empty or break it, and look at the returned code and the guard bytes. A curve has to be
// prepared for the layout's source type before a region call can use it.
const Exports& api = LoadedExports();

// One source type with its flat exports and a window that is not the
// fixed rule.
template <typename T>
struct RegionSource {
  // Must agree with T and with both function pointers. T alone does not settle it: uint16 and
  // real16 samples are both std::uint16_t, and only this code tells the region call how to read
  // them.
  int type;
  // Returns nothing, so there is no code to check, unlike the windowed export below.
  void (*fixed)(const T*, std::uint8_t*, double);
  int (*windowed)(const T*, std::uint8_t*, double, double, double);
  // The order matters and low may be the larger: the real64 test passes 1.0 and -0.25.
  double low, high;
  std::vector<T> values;
};

// Runs CheckRegion for both rules, with and without the colour table, over every shape: 2 x 2 x 20
// = 80 comparisons per source type.
template <typename T>
void CheckEveryLayout(const RegionSource<T>& s) {
  const std::vector<std::uint8_t> colours = TestColours();
  const auto region = [](const void* source, void* destination, const lumbyte_layout& layout) {
    return api.region(source, destination, &layout);
  };
  for (const int rule : {LUMBYTE_RULE_FIXED, LUMBYTE_RULE_WINDOW}) {
    // Starts from zeros so that rule_data stays null; the window rule refuses a layout that
    // carries rule data.
    lumbyte_layout layout = {};
    layout.source_type = s.type;
    layout.rule = rule;
    // Set for the fixed rule too. The fixed export takes no bounds, so equal bytes also show that
    // the region call ignores them under that rule.
    layout.low = s.low;
    layout.high = s.high;
    const auto flat = [&](const T* source, std::uint8_t* out, std::size_t n) {
      if (rule == LUMBYTE_RULE_FIXED) {
        s.fixed(source, out, static_cast<double>(n));
      } else {
        // A failed ASSERT leaves only this lambda. CheckRegion then goes on with its 0x5A filler
        // as the expected bytes, so more mismatches may follow the first message.
        ASSERT_EQ(0, s.windowed(source, out, static_cast<double>(n), s.low, s.high));
      }
    };
    for (const RegionShape& shape : RegionShapes()) {
      for (const std::uint8_t* table : {static_cast<const std::uint8_t*>(nullptr), colours.data()}) {
        // CheckRegion's messages name the shape and the table but not the rule, so the trace adds
        // it.
        SCOPED_TRACE(std::string(rule == LUMBYTE_RULE_FIXED ? "fixed" : "window"));
        CheckRegion(shape, layout, table, s.values, region, flat);
      }
    }
  }
}

TEST(Region, Real32EqualsTheFlatCall) {
  CheckEveryLayout<float>({LUMBYTE_SOURCE_REAL32, api.real32, api.real32_window, 0.1, 0.8,
                           Samples<float>(4099, 1)});
}

TEST(Region, Real64EqualsTheFlatCall) {
  CheckEveryLayout<double>({LUMBYTE_SOURCE_REAL64, api.real64, api.real64_window, 1.0, -0.25,
                            Samples<double>(4099, 2)});
}

TEST(Region, Uint16EqualsTheFlatCall) {
  CheckEveryLayout<std::uint16_t>({LUMBYTE_SOURCE_UINT16, api.uint16, api.uint16_window, 1000,
                                   40000.5, Samples<std::uint16_t>(4099, 3)});
}

TEST(Region, Int16EqualsTheFlatCall) {
  CheckEveryLayout<std::int16_t>({LUMBYTE_SOURCE_INT16, api.int16, api.int16_window, -160, 240,
                                  Samples<std::int16_t>(4099, 4)});
}

TEST(Region, Real16EqualsTheFlatCall) {
  // Differs from the uint16 test in the type code and the exports, not in the element type: the
  // samples are binary16 bit patterns held in std::uint16_t.
  CheckEveryLayout<std::uint16_t>({LUMBYTE_SOURCE_REAL16, api.real16, api.real16_window, 0.25,
                                   0.75, Samples<std::uint16_t>(4099, 5)});
}

// Through a prepared curve: the bytes of the flat curve export on the
// gathered elements, over every layout, into bytes and colours.
template <typename T>
void CheckCurveLayouts(int type, int (*flat_curve)(const T*, std::uint8_t*, double,
                                                   const lumbyte_curve*),
                       double low, double high, int kind, double a,
                       const std::vector<T>& values) {
  // There is one such object per T, so the uint16 and real16 calls share it. Each call must
  // prepare it again before use, and two calls with the same T must not run at once.
  static lumbyte_curve curve;  // 66 KiB: not on the stack
  // On failure this returns before any comparison, and the caller carries on with its next curve.
  ASSERT_EQ(0, api.curve_prepare(&curve, type, low, high, kind, a));
  const std::vector<std::uint8_t> colours = TestColours();
  const auto region = [](const void* source, void* destination, const lumbyte_layout& layout) {
    return api.region(source, destination, &layout);
  };
  const auto flat = [&](const T* source, std::uint8_t* out, std::size_t n) {
    // Uses the same prepared curve as the region call, so a difference comes from the region walk
    // and not from a second preparation.
    ASSERT_EQ(0, flat_curve(source, out, static_cast<double>(n), &curve));
  };
  lumbyte_layout layout = {};
  layout.source_type = type;
  layout.rule = LUMBYTE_RULE_CURVE;
  layout.low = 0.0;  // not read: the curve has its window
  layout.high = 0.0;
  // The layout holds a pointer, not a copy, so the curve must stay unchanged until the last region
  // call below.
  layout.rule_data = &curve;
  for (const RegionShape& shape : RegionShapes()) {
    for (const std::uint8_t* table : {static_cast<const std::uint8_t*>(nullptr), colours.data()}) {
      CheckRegion(shape, layout, table, values, region, flat);
    }
  }
}

// One curve per source type, an inverted window among them; the 16-bit
// windows wide, as their samples are any bit pattern.
TEST(Region, CurvesEqualTheFlatCurveCall) {
  {
    SCOPED_TRACE("real32, asinh");
    CheckCurveLayouts<float>(LUMBYTE_SOURCE_REAL32, api.real32_curve, 0.05, 0.9,
                             LUMBYTE_CURVE_ASINH, 0.1, Samples<float>(4099, 11));
  }
  {
    SCOPED_TRACE("real64, log, inverted");
    CheckCurveLayouts<double>(LUMBYTE_SOURCE_REAL64, api.real64_curve, 1.0, -0.25,
                              LUMBYTE_CURVE_LOG, 1000, Samples<double>(4099, 12));
  }
  {
    SCOPED_TRACE("uint16, power 0.5");
    CheckCurveLayouts<std::uint16_t>(LUMBYTE_SOURCE_UINT16, api.uint16_curve, 1000, 40000.5,
                                     LUMBYTE_CURVE_POWER, 0.5, Samples<std::uint16_t>(4099, 13));
  }
  {
    SCOPED_TRACE("int16, sinh");
    CheckCurveLayouts<std::int16_t>(LUMBYTE_SOURCE_INT16, api.int16_curve, -20000, 20000,
                                    LUMBYTE_CURVE_SINH, 1.0 / 3, Samples<std::int16_t>(4099, 14));
  }
  {
    SCOPED_TRACE("real16, powerdist");
    CheckCurveLayouts<std::uint16_t>(LUMBYTE_SOURCE_REAL16, api.real16_curve, -2, 100,
                                     LUMBYTE_CURVE_POWERDIST, 1000,
                                     Samples<std::uint16_t>(4099, 15));
  }
}

// A curve rule without a curve prepared for the layout's type, or with a
// destination over the curve, is refused with nothing written.
TEST(Region, CurveRulesWithoutTheirCurveWriteNothing) {
  // Static objects start as zero bytes, and zeros is never passed to curve_prepare: it stands for
  // a curve that was forgotten.
  static lumbyte_curve for_uint16, for_int16, failed, zeros;
  static unsigned char under_destination[sizeof(lumbyte_curve) + 256];
  ASSERT_EQ(0, api.curve_prepare(&for_uint16, LUMBYTE_SOURCE_UINT16, 0, 4000,
                                 LUMBYTE_CURVE_ASINH, 0.1));
  ASSERT_EQ(0, api.curve_prepare(&for_int16, LUMBYTE_SOURCE_INT16, 0, 4000,
                                 LUMBYTE_CURVE_ASINH, 0.1));
  // The refused preparation is part of the setup: the object it leaves behind must be refused by
  // the region call as well.
  EXPECT_NE(0, api.curve_prepare(&failed, LUMBYTE_SOURCE_UINT16, 0, 4000,
                                 LUMBYTE_CURVE_POWER, -1));
  // A byte copy of a good curve, so that the overlap is the only thing wrong in the last case. A
  // bad curve there would give LUMBYTE_REGION_BAD_RULE instead.
  std::memcpy(under_destination, &for_uint16, sizeof for_uint16);
  const std::vector<std::uint16_t> source(256, 3000);
  std::vector<std::uint8_t> out(256, kGuard);
  lumbyte_layout layout = {};
  layout.source_type = LUMBYTE_SOURCE_UINT16;
  layout.rule = LUMBYTE_RULE_CURVE;
  layout.width = 16;
  layout.height = 16;
  // In bytes: 16 elements of 2 bytes, so the rows are contiguous and use all 256 source elements.
  layout.source_row_stride = 32;
  layout.source_step = 1;
  layout.destination_row_stride = 16;
  struct Case {
    const char* name;
    const void* curve;
    int code;
    std::uint8_t* destination;
  };
  // In the last case the 256 destination bytes start 100 bytes before the end of the curve: 100
  // lie over it and 156 in the 256 spare bytes behind it, so even a wrong write would stay inside
  // the array.
  const Case cases[] = {
      {"no curve", nullptr, LUMBYTE_REGION_BAD_RULE, out.data()},
      {"zero-filled", &zeros, LUMBYTE_REGION_BAD_RULE, out.data()},
      {"preparation failed", &failed, LUMBYTE_REGION_BAD_RULE, out.data()},
      {"prepared for int16", &for_int16, LUMBYTE_REGION_BAD_RULE, out.data()},
      {"destination over the curve", under_destination, LUMBYTE_REGION_BUFFERS_OVERLAP,
       under_destination + sizeof(lumbyte_curve) - 100},
  };
  for (const Case& c : cases) {
    layout.rule_data = c.curve;
    // Taken afresh for each case, because the last destination holds curve bytes and not kGuard.
    std::vector<unsigned char> before(c.destination, c.destination + 256);
    EXPECT_EQ(c.code, api.region(source.data(), c.destination, &layout)) << c.name;
    EXPECT_EQ(before, std::vector<unsigned char>(c.destination, c.destination + 256)) << c.name;
  }
  // With an empty region too: the rule is checked before the size.
  layout.width = 0;
  layout.rule_data = &for_int16;
  EXPECT_EQ(LUMBYTE_REGION_BAD_RULE, api.region(source.data(), out.data(), &layout));
  // The curve prepared for uint16 converts, as the flat call does.
  layout.width = 16;
  layout.rule_data = &for_uint16;
  std::vector<std::uint8_t> flat(256);
  ASSERT_EQ(0, api.uint16_curve(source.data(), flat.data(), 256, &for_uint16));
  EXPECT_EQ(0, api.region(source.data(), out.data(), &layout));
  // The 16 rows of 16 bytes are contiguous, so the comparison covers all of out, which held only
  // kGuard until this call.
  EXPECT_EQ(flat, out);
}

// Widths and heights that convert nothing return 0 and write nothing.
TEST(Region, EmptyRegionsWriteNothing) {
  const std::vector<float> source(64, 0.5f);
  // Fractions are cut toward zero, so 0.9 and -0.5 both count as 0 and are accepted, while -1 is
  // refused in the test below. 5e-324 is the smallest positive double.
  for (const double count : {0.0, -0.0, 0.9, -0.5, 5e-324}) {
    // The other side stays 8, so each dimension has to empty the region by itself.
    for (const bool empty_width : {true, false}) {
      std::vector<std::uint8_t> out(64, kGuard);
      lumbyte_layout layout = {};
      layout.source_type = LUMBYTE_SOURCE_REAL32;
      layout.rule = LUMBYTE_RULE_FIXED;
      layout.width = empty_width ? count : 8;
      layout.height = empty_width ? 8 : count;
      layout.source_row_stride = 32;
      layout.source_step = 1;
      layout.destination_row_stride = 8;
      EXPECT_EQ(0, api.region(source.data(), out.data(), &layout)) << count;
      // A converted 0.5 would give 0.5 * 255 + 0.5 = 128, which differs from kGuard (165), so a
      // stray write would show.
      EXPECT_EQ(std::vector<std::uint8_t>(64, kGuard), out) << count;
    }
  }
}

// Each invalid layout returns its code and writes nothing, into
// destinations it could otherwise have written.
TEST(Region, InvalidLayoutsWriteNothing) {
  constexpr std::size_t kBytes = 4096;
  std::vector<std::uint16_t> source(1024, 30000);
  std::vector<std::uint8_t> destination(kBytes, kGuard);
  const std::vector<std::uint8_t> colours = TestColours();
  // Leaves 1024 guard bytes in front, room for rows that run downwards: at stride -63 the last of
  // 8 rows starts 441 bytes below out.
  std::uint8_t* const out = destination.data() + 1024;
  lumbyte_layout valid = {};
  valid.source_type = LUMBYTE_SOURCE_UINT16;
  valid.rule = LUMBYTE_RULE_WINDOW;
  valid.low = 0;
  valid.high = 65535;
  valid.width = 16;
  valid.height = 8;
  // With step 2, a row spans (15 * 2 + 1) * 2 = 62 bytes, so 64 keeps the source rows apart.
  valid.source_row_stride = 64;
  valid.source_step = 2;
  // A row is 16 bytes, or 64 through colours, which this stride just fits. The overlap cases use
  // 15 and -63, each one byte too small.
  valid.destination_row_stride = 64;
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const int dummy = 0;
  struct Case {
    const char* name;
    int code;
    void (*change)(lumbyte_layout&);
    // The last case starts at out + 600 and runs down to out + 152, while the destination covers
    // out + 20 up to out + 484. The two meet only if the check follows the negative stride.
    const void* source = nullptr;  // null: the source vector
    void* destination = nullptr;   // null: out
  };
  // The change functions are plain function pointers, so their lambdas cannot capture locals and
  // reach these values through statics. They are assigned on each run, since two of them point at
  // objects that live only as long as the test body.
  static double s_inf, s_nan;
  static const void* s_dummy;
  static const std::uint8_t* s_colours;
  s_inf = inf;
  s_nan = nan;
  s_dummy = &dummy;
  s_colours = colours.data();
  // Each entry spoils the valid layout in one respect, except the zero-filled one, where type,
  // rule and size are all bad: its code shows that the type is checked first. The address cases
  // rely on sums that overflow, such as a width of 2^62 at 4 bytes a pixel, which is 2^64 bytes,
  // so they must be refused by arithmetic alone, before memory is touched.
  const Case cases[] = {
      {"zero-filled", LUMBYTE_REGION_BAD_SOURCE_TYPE, [](lumbyte_layout& l) { l = {}; }},
      {"type 6", LUMBYTE_REGION_BAD_SOURCE_TYPE, [](lumbyte_layout& l) { l.source_type = 6; }},
      {"type -1", LUMBYTE_REGION_BAD_SOURCE_TYPE, [](lumbyte_layout& l) { l.source_type = -1; }},
      {"rule 0", LUMBYTE_REGION_BAD_RULE, [](lumbyte_layout& l) { l.rule = 0; }},
      {"rule 4", LUMBYTE_REGION_BAD_RULE, [](lumbyte_layout& l) { l.rule = 4; }},
      {"rule data", LUMBYTE_REGION_BAD_RULE, [](lumbyte_layout& l) { l.rule_data = s_dummy; }},
      {"NaN bound", LUMBYTE_WINDOW_BOUND_NOT_FINITE, [](lumbyte_layout& l) { l.low = s_nan; }},
      {"infinite bound", LUMBYTE_WINDOW_BOUND_NOT_FINITE, [](lumbyte_layout& l) { l.high = s_inf; }},
      {"equal bounds", LUMBYTE_WINDOW_EQUAL_BOUNDS, [](lumbyte_layout& l) { l.low = l.high = 3; }},
      {"real32 scale out of range", LUMBYTE_WINDOW_SCALE_OUT_OF_RANGE,
       [](lumbyte_layout& l) {
         l.source_type = LUMBYTE_SOURCE_REAL32;
         l.low = 0;
         // A scale of 255 / 1e-300 is about 2.55e302, far beyond the largest float.
         l.high = 1e-300;
       }},
      {"real16 scale out of range", LUMBYTE_WINDOW_SCALE_OUT_OF_RANGE,
       [](lumbyte_layout& l) {
         l.source_type = LUMBYTE_SOURCE_REAL16;
         l.low = -1e300;
         // Here the scale is too small instead: 255 / 2e300 is about 1.3e-298, which would be zero
         // as a float.
         l.high = 1e300;
       }},
      {"width NaN", LUMBYTE_REGION_BAD_SIZE, [](lumbyte_layout& l) { l.width = s_nan; }},
      {"width -1", LUMBYTE_REGION_BAD_SIZE, [](lumbyte_layout& l) { l.width = -1; }},
      {"height infinite", LUMBYTE_REGION_BAD_SIZE, [](lumbyte_layout& l) { l.height = s_inf; }},
      {"height 2^64", LUMBYTE_REGION_BAD_SIZE, [](lumbyte_layout& l) { l.height = 0x1p64; }},
      {"source rows past the address space", LUMBYTE_REGION_BAD_SIZE,
       [](lumbyte_layout& l) { l.source_row_stride = INT64_MAX / 2; l.height = 3; }},
      {"source stride INT64_MIN", LUMBYTE_REGION_BAD_SIZE,
       [](lumbyte_layout& l) { l.source_row_stride = INT64_MIN; }},
      {"source below address 0", LUMBYTE_REGION_BAD_SIZE,
       [](lumbyte_layout& l) { l.source_row_stride = -(INT64_MAX / 8); }},
      {"row past the address space", LUMBYTE_REGION_BAD_SIZE,
       [](lumbyte_layout& l) { l.width = 0x1p62; l.height = 1; }},
      {"step 0", LUMBYTE_REGION_BAD_STEP, [](lumbyte_layout& l) { l.source_step = 0; }},
      {"step -1", LUMBYTE_REGION_BAD_STEP, [](lumbyte_layout& l) { l.source_step = -1; }},
      {"destination rows overlap", LUMBYTE_REGION_ROWS_OVERLAP,
       [](lumbyte_layout& l) { l.destination_row_stride = 15; }},
      {"destination stride 0", LUMBYTE_REGION_ROWS_OVERLAP,
       [](lumbyte_layout& l) { l.destination_row_stride = 0; }},
      {"colour rows overlap", LUMBYTE_REGION_ROWS_OVERLAP,
       [](lumbyte_layout& l) { l.colors = s_colours; l.destination_row_stride = -63; }},
      {"colours in the destination", LUMBYTE_REGION_BUFFERS_OVERLAP,
       [](lumbyte_layout& l) { l.colors = s_colours; }, nullptr, const_cast<std::uint8_t*>(s_colours) + 512},
      {"source in the destination", LUMBYTE_REGION_BUFFERS_OVERLAP, [](lumbyte_layout&) {},
       out + 100},
      {"destination in the source rows", LUMBYTE_REGION_BUFFERS_OVERLAP, [](lumbyte_layout&) {},
       nullptr, reinterpret_cast<std::uint8_t*>(source.data()) + 70},
      {"destination inside a bottom-up source", LUMBYTE_REGION_BUFFERS_OVERLAP,
       [](lumbyte_layout& l) { l.source_row_stride = -64; }, out + 600, out + 20},
  };
  for (const Case& c : cases) {
    // A fresh copy each time, so one case's change cannot leak into the next.
    lumbyte_layout layout = valid;
    c.change(layout);
    std::vector<std::uint8_t> before = destination;
    std::vector<std::uint8_t> colours_before = colours;
    // Source, destination and colours are all compared afterwards, because the overlap cases aim
    // the call at each of them in turn.
    EXPECT_EQ(c.code, api.region(c.source ? c.source : source.data(),
                                 c.destination ? c.destination : out, &layout))
        << c.name;
    EXPECT_EQ(before, destination) << c.name;
    EXPECT_EQ(colours_before, colours) << c.name;
    EXPECT_EQ(std::vector<std::uint16_t>(1024, 30000), source) << c.name;
  }
  EXPECT_EQ(LUMBYTE_REGION_NO_LAYOUT, api.region(source.data(), out, nullptr));
  EXPECT_EQ(std::vector<std::uint8_t>(kBytes, kGuard), destination);
  // The valid layout itself converts.
  EXPECT_EQ(0, api.region(source.data(), out, &valid));
  // Shows that the base layout was good, so each refusal came from its change: 30000 * 255 / 65535
  // is about 116.73, and adding 0.5 and truncating gives 117.
  EXPECT_EQ(117, out[0]);
}

}  // namespace
}  // namespace lumbyte_test
