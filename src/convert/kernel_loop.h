// SPDX-License-Identifier: Apache-2.0
// The loop every vector kernel shares. Each instruction-set file passes
// block types from its own anonymous namespace, so every instantiation here
// has internal linkage: the code compiled for one target can never be
// linked in place of another's.
//
// V provides kLanes and Block(const T*, uint8_t*), which converts kLanes
// elements. Nothing outside [0, n) is read or written: a run of at least
// kLanes ends with one block flush with its end, which overlaps the block
// before it (those bytes are written twice, with the same values, by the
// same thread); a shorter run goes through small buffers on the stack.
#ifndef LUMBYTE_SRC_CONVERT_KERNEL_LOOP_H_
#define LUMBYTE_SRC_CONVERT_KERNEL_LOOP_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernels.h"

namespace lumbyte {

template <typename V, typename T>
void RunBlocks(const T* source, std::uint8_t* destination, std::size_t n) {
  if (n >= V::kLanes) {
    std::size_t i = 0;
    for (; i + V::kLanes <= n; i += V::kLanes) {
      V::Block(source + i, destination + i);
    }
    if (i < n) V::Block(source + n - V::kLanes, destination + n - V::kLanes);
    return;
  }
  if (n == 0) return;
  T in[V::kLanes] = {};
  std::uint8_t out[V::kLanes];
  std::memcpy(in, source, n * sizeof(T));
  V::Block(in, out);
  std::memcpy(destination, out, n);
}

// A kernel set from the three block types of one instruction-set file.
template <typename Real32Block, typename Real64Block, typename Uint16Block>
constexpr KernelSet MakeKernelSet(const char* name, Needs needs) {
  return {name, needs, &RunBlocks<Real32Block, float>,
          &RunBlocks<Real64Block, double>,
          &RunBlocks<Uint16Block, unsigned short>};
}

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_KERNEL_LOOP_H_
