// The generic frame behind the three conversion exports.
#ifndef LUMBYTE_SRC_ENTRY_CONVERT_TO_8_H_
#define LUMBYTE_SRC_ENTRY_CONVERT_TO_8_H_

#include <cstddef>
#include <cstdint>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "../convert/convert_to_8_from.h"
#include "process_hooks.h"

namespace lumbyte {

// The caller's count truncated toward zero. A count that is no element count
// at all (NaN, infinite, -1 or below, too large for size_t) gives 0: casting
// it would be undefined, and on x86-64 -1.0 would become SIZE_MAX.
inline std::size_t ElementCount(double count) {
  // SIZE_MAX + 1 as a double: 2^64 on 64-bit targets, exactly.
  constexpr double kLimit = (static_cast<double>(SIZE_MAX / 2 + 1)) * 2.0;
  if (!(count >= 1.0 && count < kLimit)) return 0;  // also false for NaN
  return static_cast<std::size_t>(count);
}

// Runs the body over [0, n) on the calling thread's TBB pool, with TBB's
// defaults throughout: grain size 1, auto_partitioner, its own context.
// An exception from TBB (it can fail to allocate its work items) must not
// reach a C host; the body itself cannot fail and allocates nothing, so the
// whole range is converted again on this thread. A forked child never
// enters TBB (see process_hooks.h) and converts on this thread too.
template <typename T>
void ConvertTo8(const T* source, std::uint8_t* destination, std::size_t n) {
  if (n == 0) return;
  const ConvertTo8FromT<T> body(source, destination);
  const tbb::blocked_range<std::size_t> all(0, n);
  if (InForkedChild()) {
    body(all);
    return;
  }
  try {
    tbb::parallel_for(all, body);
  } catch (...) {
    body(all);
  }
}

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_ENTRY_CONVERT_TO_8_H_
