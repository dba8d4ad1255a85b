// SPDX-License-Identifier: Apache-2.0
// The region loop body on every kernel set (the AVX-512 one also under
// SIMDe): each conversion over the table of layouts, into bytes and
// through colours, against the same set's flat kernel on the gathered
// elements. Single-threaded, so it runs under qemu as it does natively.
#include <gtest/gtest.h>
#include <tbb/blocked_range.h>

#include <type_traits>
#include <vector>

#include "cases.h"
#include "convert_region.h"
#include "kernel_sets.h"
#include "region_cases.h"

namespace lumbyte_test {
namespace {

using lumbyte::KernelSet;

// Calls the region loop body directly, with no parallel algorithm around it, and compares its
// output with the flat kernel of the same KernelSet. One parameterised test builds the windows and
// samples and hands each kernel field to CheckConversion, which wraps that kernel as a flat call
// and as a region call for CheckRegion to compare. Both sides use the same kernel, so what is
// tested is the walk over rows, steps and colours, not the conversion rule.
INSTANTIATE_TEST_SUITE_P(Built, KernelTest, ::testing::ValuesIn(TestedSets()), SetName);

template <typename T, typename Window>
void CheckConversion(const KernelSet& set, lumbyte::KernelT<T, Window> KernelSet::*field,
                     const Window* window, const std::vector<T>& values) {
  const auto run = set.*field;
  // The return makes no assertion, so a conversion the set lacks counts as passed.
  if (run == nullptr) return;  // the set leaves it to another
  const auto flat = [&](const T* source, std::uint8_t* out, std::size_t n) {
    // Kernels without a window take three arguments, so the four-argument call would not compile
    // for them. The constexpr branch drops it, and the null window is never dereferenced.
    if constexpr (std::is_same<Window, lumbyte::NoWindow>::value) {
      run(source, out, n);
    } else {
      run(source, out, n, *window);
    }
  };
  const auto region = [&](const void* source, void* destination, const lumbyte_layout& l) {
    const lumbyte::RegionLayout layout = {
        static_cast<const unsigned char*>(source), static_cast<std::ptrdiff_t>(l.source_row_stride),
        static_cast<std::size_t>(l.source_step),   static_cast<unsigned char*>(destination),
        static_cast<std::ptrdiff_t>(l.destination_row_stride),
        static_cast<std::size_t>(l.width),         static_cast<std::size_t>(l.height),
        l.colors};
    const lumbyte::ConvertRegionT<T, Window> body(field, layout, window, &set);
    // One call covers every piece on the calling thread. A shorter range would leave guard bytes
    // where CheckRegion expects pixels.
    body(tbb::blocked_range<std::size_t>(0, lumbyte::RegionPieces(layout.width, layout.height)));
    return 0;
  };
  const std::vector<std::uint8_t> colours = TestColours();
  for (const RegionShape& shape : RegionShapes()) {
    // The cast gives both entries one type, which the braced list needs for deduction.
    for (const std::uint8_t* table : {static_cast<const std::uint8_t*>(nullptr), colours.data()}) {
      CheckRegion(shape, lumbyte_layout{}, table, values, region, flat);
    }
  }
}

TEST_P(KernelTest, RegionsEqualTheFlatKernel) {
  lumbyte::FloatWindowT<float> w32;
  lumbyte::FloatWindowT<double> w64;
  lumbyte::IntegerWindow wu, ws;
  ASSERT_TRUE(lumbyte::MakeFloatWindow(0.1, 0.8, &w32));
  ASSERT_TRUE(lumbyte::MakeFloatWindow(1.0, -0.25, &w64));
  lumbyte::MakeIntegerWindow(1000, 40000.5, lumbyte::IntegerSource::kUint16, &wu);
  lumbyte::MakeIntegerWindow(-160, 240, lumbyte::IntegerSource::kInt16, &ws);
  const std::vector<float> f = RegionSamples<float>(4099, 1);
  const std::vector<double> d = RegionSamples<double>(4099, 2);
  const std::vector<unsigned short> u = RegionSamples<unsigned short>(4099, 3);
  const std::vector<short> s = RegionSamples<short>(4099, 4);
  // A typed null, because Window cannot be deduced from a bare nullptr.
  const lumbyte::NoWindow* none = nullptr;
  {
    SCOPED_TRACE("real32");
    CheckConversion(set(), &KernelSet::real32, none, f);
  }
  {
    SCOPED_TRACE("real64");
    CheckConversion(set(), &KernelSet::real64, none, d);
  }
  {
    SCOPED_TRACE("uint16");
    CheckConversion(set(), &KernelSet::uint16, none, u);
  }
  {
    SCOPED_TRACE("int16");
    CheckConversion(set(), &KernelSet::int16, none, s);
  }
  {
    SCOPED_TRACE("real16");
    CheckConversion(set(), &KernelSet::real16, none, u);
  }
  {
    SCOPED_TRACE("real32_window");
    CheckConversion(set(), &KernelSet::real32_window, &w32, f);
  }
  {
    SCOPED_TRACE("real64_window");
    CheckConversion(set(), &KernelSet::real64_window, &w64, d);
  }
  {
    SCOPED_TRACE("integer_window, uint16");
    CheckConversion(set(), &KernelSet::integer_window, &wu, u);
  }
  {
    SCOPED_TRACE("integer_window, int16");
    // T must match both the field and the samples, so int16 values go in as unsigned bit patterns
    // and ws carries the signedness: 0xFF60 is -160, the low bound of ws.
    CheckConversion(set(), &KernelSet::integer_window, &ws, u);
  }
  {
    SCOPED_TRACE("real16_window");
    CheckConversion(set(), &KernelSet::real16_window, &w32, u);
  }
}

}  // namespace
}  // namespace lumbyte_test
