// SPDX-License-Identifier: Apache-2.0
// The parallel loop body: converts the elements of one sub-range.
#ifndef LUMBYTE_SRC_CONVERT_CONVERT_TO_8_FROM_H_
#define LUMBYTE_SRC_CONVERT_CONVERT_TO_8_FROM_H_

#include <cstddef>
#include <cstdint>

#include <tbb/blocked_range.h>

#include "fp_env.h"
#include "kernels.h"

namespace lumbyte {

// Borrowed pointers only: TBB copies the body into every piece of work, and
// each piece writes the destination bytes of its own sub-range and no others.
// A sub-range is converted in one kernel call, in ascending order, with no
// allocation, under the default floating-point settings whatever the
// running thread's are (see fp_env.h).
template <typename T>
class ConvertTo8FromT {
 public:
  ConvertTo8FromT(const T* source, std::uint8_t* destination)
      : source_(source), destination_(destination) {}

  void operator()(const tbb::blocked_range<std::size_t>& range) const {
    const std::size_t begin = range.begin();
    const DefaultFpEnvironment fp_environment;
    ActiveKernelSet().For(source_)(source_ + begin, destination_ + begin,
                                   range.size());
  }

 private:
  const T* source_;
  std::uint8_t* destination_;
};

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_CONVERT_TO_8_FROM_H_
