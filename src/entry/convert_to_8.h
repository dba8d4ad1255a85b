// SPDX-License-Identifier: Apache-2.0
// The generic frame behind the conversion exports, and the windows' set-up.
#ifndef LUMBYTE_SRC_ENTRY_CONVERT_TO_8_H_
#define LUMBYTE_SRC_ENTRY_CONVERT_TO_8_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "../convert/convert_to_8_from.h"
#include "../convert/fp_env.h"
#include "../convert/window.h"
#include "process_hooks.h"

namespace lumbyte {

// The count a binary64 value names, truncated toward zero, or false when it
// names none at all (NaN, infinite, -1 or below, too large for size_t):
// casting it would be undefined, and on x86-64 -1.0 would become SIZE_MAX.
//
// Worked out from the bits, with no floating-point operation: a comparison
// with NaN, or a conversion that drops a fraction, raises an exception flag,
// which traps in a host that has unmasked it.
inline bool CountOf(double value, std::size_t* count) {
  constexpr int kBias = 1023;
  constexpr int kFraction = 52;
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const unsigned biased = static_cast<unsigned>(bits >> kFraction) & 0x7FF;
  if (biased == 0x7FF) return false;         // NaN, infinite
  if ((bits >> 63) != 0 || biased < kBias) {  // below 1, -0 included
    *count = 0;
    return (bits >> 63) == 0 || biased < kBias;  // -1 or below names none
  }
  if (biased >= kBias + std::numeric_limits<std::size_t>::digits) return false;
  const int shift = static_cast<int>(biased) - kBias;  // 0 .. digits - 1
  const std::uint64_t significand =
      (bits & ((std::uint64_t{1} << kFraction) - 1)) | (std::uint64_t{1} << kFraction);
  *count = static_cast<std::size_t>(shift >= kFraction ? significand << (shift - kFraction)
                                                       : significand >> (kFraction - shift));
  return true;
}

// The caller's count as the flat calls take it: a count that names no
// element count converts nothing.
inline std::size_t ElementCount(double count) {
  std::size_t n = 0;
  return CountOf(count, &n) ? n : 0;
}

// The window's constants for an export, or why the window is invalid.
// The bounds are checked from their bits, the rest is worked out under the
// default floating-point settings (see fp_env.h), whatever the caller's.
template <typename P>
WindowFault FloatWindow(double low, double high, FloatWindowT<P>* window) {
  const WindowFault fault = CheckBounds(low, high);
  if (fault != WindowFault::kNone) return fault;
  const DefaultFpEnvironment fp_environment;
  return MakeFloatWindow(low, high, window) ? WindowFault::kNone
                                            : WindowFault::kScaleOutOfRange;
}

inline void IntegerWindowFor(double low, double high, IntegerSource source,
                             IntegerWindow* window) {
  const DefaultFpEnvironment fp_environment;
  MakeIntegerWindow(low, high, source, window);
}

// Runs `body` over `all` on the calling thread's TBB pool, with TBB's
// defaults throughout: grain size 1, auto_partitioner, its own context.
// An exception from TBB (it can fail to allocate its work items) must not
// reach a C host; a body cannot fail and allocates nothing, and rewrites
// what it is given whole, so the whole range is converted again on this
// thread. Where TBB can no longer be entered (a forked child, late in exit:
// see process_hooks.h), the body converts the whole range on this thread
// too.
template <typename Body>
void RunOnPool(const Body& body, const tbb::blocked_range<std::size_t>& all) {
  if (TbbUnusable()) {
    body(all);
    return;
  }
  try {
    tbb::parallel_for(all, body);
  } catch (...) {
    body(all);
  }
}

// The flat calls: `kernel` over [0, n).
template <typename T, typename Window = NoWindow>
void ConvertTo8(KernelT<T, Window> KernelSet::*kernel, const T* source,
                std::uint8_t* destination, std::size_t n, const Window* window = nullptr) {
  if (n == 0) return;
  RunOnPool(ConvertTo8FromT<T, Window>(kernel, source, destination, window),
            tbb::blocked_range<std::size_t>(0, n));
}

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_ENTRY_CONVERT_TO_8_H_
