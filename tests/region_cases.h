// SPDX-License-Identifier: Apache-2.0
// The table of region layouts, and the check that a region's bytes are the
// flat conversion of the elements it names, with every byte around the
// destination's rows untouched. Shared by the export's test and the kernel
// sets' test.
#ifndef LUMBYTE_TESTS_REGION_CASES_H_
#define LUMBYTE_TESTS_REGION_CASES_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "libktlumbyte.h"

namespace lumbyte_test {

struct RegionShape {
  const char* name;
  std::size_t width, height, step;
  std::size_t source_pad;       // elements after each row's last one
  std::size_t destination_pad;  // bytes after each row's pixels
  bool source_up, destination_up;  // negative row strides
  std::size_t source_offset;       // bytes before element 0 of the first row
  std::size_t destination_offset;  // bytes before the first row's pixel 0
  bool repeat_row = false;         // source row stride 0
};

inline const std::vector<RegionShape>& RegionShapes() {
  static const std::vector<RegionShape> shapes = {
      {"contiguous", 300, 7, 1, 0, 0, false, false, 0, 0},
      {"padded rows", 301, 5, 1, 13, 3, false, false, 0, 0},
      {"source bottom up", 257, 6, 1, 5, 0, true, false, 0, 0},
      {"destination bottom up", 257, 6, 1, 0, 7, false, true, 0, 0},
      {"both bottom up", 259, 4, 1, 2, 1, true, true, 0, 0},
      {"step 2", 100, 4, 2, 1, 2, false, false, 0, 0},
      {"step 3, one channel of RGB", 101, 5, 3, 0, 3, false, false, 0, 0},
      {"step 4 bottom up", 99, 3, 4, 4, 1, true, false, 0, 0},
      {"width 1", 1, 50, 3, 2, 3, false, false, 0, 0},
      {"width 1 contiguous", 1, 33, 1, 0, 0, false, true, 0, 0},
      {"height 1", 5000, 1, 1, 0, 0, false, false, 0, 0},
      {"vector-misaligned start", 129, 3, 1, 1, 1, false, false, 0, 1},
      {"element-misaligned source", 129, 3, 1, 1, 0, false, false, 1, 3},
      {"element-misaligned, step 3", 77, 4, 3, 0, 0, true, false, 1, 2},
      {"rows shorter than a vector", 7, 9, 1, 3, 1, false, false, 0, 0},
      {"rows of 3, step 2", 3, 5, 2, 0, 1, false, true, 0, 0},
      {"long rows, several pieces", 40000, 2, 1, 3, 5, false, false, 0, 0},
      {"long rows, step 3", 20000, 2, 3, 0, 3, true, true, 0, 0},
      {"many rows", 1000, 300, 1, 24, 4, false, false, 0, 0},
      {"one row repeated", 500, 6, 1, 0, 2, false, false, 0, 0, true},
  };
  return shapes;
}

// A table of 256 colours whose 4 bytes all differ with the index.
inline std::vector<std::uint8_t> TestColours() {
  std::vector<std::uint8_t> colours(1024);
  for (unsigned i = 0; i < 256; ++i) {
    colours[4 * i] = static_cast<std::uint8_t>(i);
    colours[4 * i + 1] = static_cast<std::uint8_t>(255 - i);
    colours[4 * i + 2] = static_cast<std::uint8_t>(i * 7 + 3);
    colours[4 * i + 3] = static_cast<std::uint8_t>(i ^ 0x5A);
  }
  return colours;
}

constexpr std::uint8_t kGuard = 0xA5;

// Sources for the layouts: for the floating types mostly values in and
// around [0, 1], one in eight any bit pattern; any bits for the others.
template <typename T>
std::vector<T> RegionSamples(std::size_t n, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::vector<T> v(n);
  std::uniform_real_distribution<double> around(-0.25, 1.25);
  for (T& x : v) {
    const std::uint64_t bits = rng();
    if (std::is_floating_point<T>::value && bits % 8 != 0) {
      x = static_cast<T>(around(rng));
    } else {
      std::memcpy(&x, &bits, sizeof x);
    }
  }
  return v;
}

// Lays `values` out as `shape` says, converts it through
// region(source, destination, layout) (which returns the call's code) and
// flat(gathered, bytes, n) on the same elements in row order, and checks
// every destination byte: the pixels are the flat bytes (through `colours`
// when not null), everything else, padding and the bytes around the rows,
// still kGuard. `layout` gives the type, rule and window.
template <typename T, typename Region, typename Flat>
void CheckRegion(const RegionShape& shape, lumbyte_layout layout, const std::uint8_t* colours,
                 const std::vector<T>& values, const Region& region, const Flat& flat) {
  const std::size_t w = shape.width, h = shape.height, e = sizeof(T);
  const std::size_t pixel = colours != nullptr ? 4 : 1;
  const std::size_t source_row = (w * shape.step + shape.source_pad) * e;
  const std::size_t rows_apart = shape.repeat_row ? 0 : source_row;
  std::vector<unsigned char> source(shape.source_offset + rows_apart * (h - 1) + source_row + 8);
  const std::size_t destination_row = w * pixel + shape.destination_pad;
  const std::size_t guard = 16;
  std::vector<std::uint8_t> destination(2 * guard + shape.destination_offset + destination_row * h,
                                        kGuard);

  std::size_t next = 0;
  for (std::size_t at = 0; at + e <= source.size(); at += e) {
    std::memcpy(&source[at], &values[next++ % values.size()], e);
  }
  const std::size_t first_row = shape.source_offset + (shape.source_up ? rows_apart * (h - 1) : 0);
  const std::size_t first_pixel =
      guard + shape.destination_offset + (shape.destination_up ? destination_row * (h - 1) : 0);
  const std::ptrdiff_t rs = static_cast<std::ptrdiff_t>(rows_apart) * (shape.source_up ? -1 : 1);
  const std::ptrdiff_t ds =
      static_cast<std::ptrdiff_t>(destination_row) * (shape.destination_up ? -1 : 1);

  std::vector<T> gathered(w * h);
  for (std::size_t r = 0; r < h; ++r) {
    for (std::size_t c = 0; c < w; ++c) {
      std::memcpy(&gathered[r * w + c],
                  &source[first_row + r * rs + c * shape.step * e], e);
    }
  }
  std::vector<std::uint8_t> bytes(w * h, 0x5A);
  flat(gathered.data(), bytes.data(), w * h);

  layout.width = static_cast<double>(w);
  layout.height = static_cast<double>(h);
  layout.source_row_stride = rs;
  layout.source_step = static_cast<std::int64_t>(shape.step);
  layout.destination_row_stride = ds;
  layout.colors = colours;
  ASSERT_EQ(0, region(&source[first_row], &destination[first_pixel], layout)) << shape.name;

  std::vector<std::uint8_t> expected(destination.size(), kGuard);
  for (std::size_t r = 0; r < h; ++r) {
    std::uint8_t* row = &expected[first_pixel + r * ds];
    for (std::size_t c = 0; c < w; ++c) {
      const std::uint8_t b = bytes[r * w + c];
      if (colours == nullptr) {
        row[c] = b;
      } else {
        std::memcpy(row + 4 * c, colours + 4 * b, 4);
      }
    }
  }
  std::size_t wrong = 0, first_wrong = 0;
  for (std::size_t i = 0; i < destination.size(); ++i) {
    if (destination[i] != expected[i] && wrong++ == 0) first_wrong = i;
  }
  EXPECT_EQ(0u, wrong) << shape.name << (colours ? ", colours" : ", bytes")
                       << ": first wrong byte at " << first_wrong << " of "
                       << destination.size() << ", pixels from " << first_pixel
                       << ", rows " << ds << " apart: got " << int(destination[first_wrong])
                       << " want " << int(expected[first_wrong]);
}

}  // namespace lumbyte_test

#endif  // LUMBYTE_TESTS_REGION_CASES_H_
