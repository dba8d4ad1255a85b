// SPDX-License-Identifier: Apache-2.0
// The parallel loop body of a region: converts the pieces of rows of one
// sub-range through the same flat kernels as the flat calls.
#ifndef LUMBYTE_SRC_CONVERT_CONVERT_REGION_H_
#define LUMBYTE_SRC_CONVERT_CONVERT_REGION_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include <tbb/blocked_range.h>

#include "fp_env.h"
#include "kernels.h"

namespace lumbyte {

// A region's layout, checked by the caller: every row and element it names
// lies inside the buffers, destination rows do not overlap each other, and
// nothing overlaps the destination.
struct RegionLayout {
  const unsigned char* source;           // element 0 of row 0
  std::ptrdiff_t source_row_stride;      // bytes
  std::size_t source_step;               // elements, 1 or more
  unsigned char* destination;            // byte (or pixel) 0 of row 0
  std::ptrdiff_t destination_row_stride;  // bytes
  std::size_t width, height;
  const unsigned char* colors;           // null, or 256 colours of 4 bytes
};

// Elements of a row per piece of work: long rows are split so that a few
// rows still keep every thread busy.
constexpr std::size_t kRegionPiece = 16384;
// Elements gathered (steps above 1, unaligned rows) or converted ahead of the
// colour table at a time, through buffers on the stack.
constexpr std::size_t kRegionBlock = 1024;

// The number of pieces of work of a region of `width` x `height` elements,
// the range the body is run over. Fits in size_t for any checked layout.
inline std::size_t RegionPieces(std::size_t width, std::size_t height) {
  return height * ((width + kRegionPiece - 1) / kRegionPiece);
}

// Piece p is row p / pieces_per_row, elements [kRegionPiece * (p %
// pieces_per_row), ...) of it. Contiguous, element-aligned rows go to the
// kernel where they lie; others are gathered first. Each piece writes its
// own destination bytes and no others, with no allocation, under the
// default floating-point settings (fp_env.h). `set` is the kernel set (by
// default the chosen one, ActiveKernels()), `kernel` the conversion's field
// and `window` its constants, or null for NoWindow.
template <typename T, typename Window = NoWindow>
class ConvertRegionT {
 public:
  using Kernel = KernelT<T, Window> KernelSet::*;

  ConvertRegionT(Kernel kernel, const RegionLayout& layout, const Window* window = nullptr,
                 const KernelSet* set = nullptr)
      : kernel_(kernel), layout_(layout), window_(window), set_(set),
        pieces_per_row_((layout.width + kRegionPiece - 1) / kRegionPiece),
        direct_(layout.source_step == 1 &&
                reinterpret_cast<std::uintptr_t>(layout.source) % alignof(T) == 0 &&
                layout.source_row_stride % static_cast<std::ptrdiff_t>(alignof(T)) == 0),
        prefetch_bytes_(layout.width == 0 ? 0 : RowBytes(layout) < 512 ? RowBytes(layout) : 512) {}

  void operator()(const tbb::blocked_range<std::size_t>& range) const {
    const DefaultFpEnvironment fp_environment;
    const auto run = (set_ != nullptr ? *set_ : ActiveKernels()).*kernel_;
    for (std::size_t p = range.begin(); p != range.end(); ++p) {
      const std::size_t row = p / pieces_per_row_;
      const std::size_t first = (p % pieces_per_row_) * kRegionPiece;
      const std::size_t n =
          layout_.width - first < kRegionPiece ? layout_.width - first : kRegionPiece;
      const std::ptrdiff_t r = static_cast<std::ptrdiff_t>(row);
      PrefetchRowOf(p + 1, range.end());
      ConvertPiece(run, layout_.source + r * layout_.source_row_stride,
                   layout_.destination + r * layout_.destination_row_stride, first, n);
    }
  }

 private:
  using Run = KernelT<T, Window>;

  // The bytes from a row's first element to the end of its last.
  static std::size_t RowBytes(const RegionLayout& layout) {
    return ((layout.width - 1) * layout.source_step + 1) * sizeof(T);
  }

  void Call(Run run, const T* in, std::uint8_t* out, std::size_t n) const {
    if constexpr (std::is_same<Window, NoWindow>::value) {
      run(in, out, n);
    } else {
      run(in, out, n, *window_);
    }
  }

  // The start of piece p's row, when this sub-range goes on to it: rows
  // far apart each begin a new stream, which the hardware prefetchers only
  // pick up after a few misses. A hint only: never dereferenced.
  void PrefetchRowOf(std::size_t p, std::size_t end) const {
#if defined(__GNUC__) || defined(__clang__)
    if (p == end || p % pieces_per_row_ != 0) return;
    const unsigned char* next =
        layout_.source + static_cast<std::ptrdiff_t>(p / pieces_per_row_) * layout_.source_row_stride;
    for (std::size_t at = 0; at < prefetch_bytes_; at += 64) __builtin_prefetch(next + at);
#else
    (void)p, (void)end;
#endif
  }

  // The colours of n bytes into the 4 n bytes at `to`, a pair of colours
  // to each 8-byte store: half the stores of one per colour.
  void LookUp(const std::uint8_t* bytes, std::size_t n, unsigned char* to) const {
    std::size_t i = 0;
    for (; i + 2 <= n; i += 2, to += 8) {
      unsigned char pair[8];
      std::memcpy(pair, layout_.colors + 4 * std::size_t{bytes[i]}, 4);
      std::memcpy(pair + 4, layout_.colors + 4 * std::size_t{bytes[i + 1]}, 4);
      std::memcpy(to, pair, 8);
    }
    if (i < n) std::memcpy(to, layout_.colors + 4 * std::size_t{bytes[i]}, 4);
  }

  // Elements [first, first + n) of the row at `source` into the row at
  // `destination`.
  void ConvertPiece(Run run, const unsigned char* source, unsigned char* destination,
                    std::size_t first, std::size_t n) const {
    if (direct_ && layout_.colors == nullptr) {
      Call(run, reinterpret_cast<const T*>(source) + first, destination + first, n);
      return;
    }
    const std::size_t step_bytes = layout_.source_step * sizeof(T);
    for (std::size_t done = 0; done < n; done += kRegionBlock) {
      const std::size_t m = n - done < kRegionBlock ? n - done : kRegionBlock;
      const std::size_t at = first + done;
      T gathered[kRegionBlock];
      const T* in = gathered;
      if (direct_) {
        in = reinterpret_cast<const T*>(source) + at;
      } else {
        const unsigned char* from = source + at * step_bytes;
        for (std::size_t i = 0; i < m; ++i, from += step_bytes) {
          std::memcpy(&gathered[i], from, sizeof(T));
        }
      }
      if (layout_.colors == nullptr) {
        Call(run, in, destination + at, m);
        continue;
      }
      std::uint8_t bytes[kRegionBlock];
      Call(run, in, bytes, m);
      LookUp(bytes, m, destination + 4 * at);
    }
  }

  Kernel kernel_;
  RegionLayout layout_;
  const Window* window_;
  const KernelSet* set_;
  std::size_t pieces_per_row_;
  bool direct_;
  std::size_t prefetch_bytes_;  // of a row's start, at most 512
};

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_CONVERT_REGION_H_
