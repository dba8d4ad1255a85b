// SPDX-License-Identifier: Apache-2.0
// The scalar rules, one element at a time: the reference loop, and the
// kernel everywhere no vector set applies.
#include "element_rules.h"
#include "kernels.h"

namespace lumbyte {
namespace {

template <typename T>
void Portable(const T* source, std::uint8_t* destination, std::size_t n) {
  for (std::size_t i = 0; i != n; ++i) {
    destination[i] = ConvertElement(source[i]);
  }
}

}  // namespace

extern const KernelSet kPortableKernels = {"portable", Needs::kNothing,
                                           Portable<float>, Portable<double>,
                                           Portable<unsigned short>};

}  // namespace lumbyte
