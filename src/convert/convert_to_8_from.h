// SPDX-License-Identifier: Apache-2.0
// The parallel loop body: converts the elements of one sub-range.
#ifndef LUMBYTE_SRC_CONVERT_CONVERT_TO_8_FROM_H_
#define LUMBYTE_SRC_CONVERT_CONVERT_TO_8_FROM_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <tbb/blocked_range.h>

#include "fp_env.h"
#include "kernels.h"

namespace lumbyte {

// Borrowed pointers only: TBB copies the body into every piece of work, and
// each piece writes the destination bytes of its own sub-range and no others.
// A sub-range is converted in one kernel call, in ascending order, with no
// allocation, under the default floating-point settings whatever the
// running thread's are (see fp_env.h). `kernel` names the conversion (a
// field of KernelSet, see conversions.h); Window is NoWindow for the fixed
// rules, else the window's constants (window.h), made once per call.
template <typename T, typename Window = NoWindow>
class ConvertTo8FromT {
 public:
  using Kernel = KernelT<T, Window> KernelSet::*;

  ConvertTo8FromT(Kernel kernel, const T* source, std::uint8_t* destination,
                  const Window* window = nullptr)
      : kernel_(kernel), source_(source), destination_(destination), window_(window) {}

  void operator()(const tbb::blocked_range<std::size_t>& range) const {
    const std::size_t begin = range.begin();
    const DefaultFpEnvironment fp_environment;
    const auto run = ActiveKernels().*kernel_;
    if constexpr (std::is_same<Window, NoWindow>::value) {
      run(source_ + begin, destination_ + begin, range.size());
    } else {
      run(source_ + begin, destination_ + begin, range.size(), *window_);
    }
  }

 private:
  Kernel kernel_;
  const T* source_;
  std::uint8_t* destination_;
  const Window* window_;
};

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_CONVERT_TO_8_FROM_H_
