// SPDX-License-Identifier: Apache-2.0
// The table of every kernel set built in, and the choice among them.
#include "kernels.h"

namespace lumbyte {

extern const KernelSet kPortableKernels;
#if defined(LUMBYTE_HAVE_X86_KERNELS)
extern const KernelSet kSse2Kernels;
extern const KernelSet kAvx2Kernels;
extern const KernelSet kAvx512Kernels;
#endif

const KernelSet* const* AllKernelSets(std::size_t* count) {
  static const KernelSet* const sets[] = {
      &kPortableKernels,
#if defined(LUMBYTE_HAVE_X86_KERNELS)
      &kSse2Kernels, &kAvx2Kernels, &kAvx512Kernels,
#endif
  };
  *count = sizeof sets / sizeof sets[0];
  return sets;
}

bool IsSupported(const KernelSet& set) {
  switch (set.needs) {
    case Needs::kNothing:
      return true;
#if defined(LUMBYTE_HAVE_X86_KERNELS)
    case Needs::kSse2:
      return true;  // part of x86-64
    case Needs::kAvx2:
      return ThisCpu().avx2;
    case Needs::kAvx512:
      return ThisCpu().avx512;
#endif
    default:
      return false;
  }
}

const KernelSet& ActiveKernelSet() {
  static const KernelSet& active = [] () -> const KernelSet& {
    std::size_t count = 0;
    const KernelSet* const* sets = AllKernelSets(&count);
    const KernelSet* best = sets[0];
    for (std::size_t i = 0; i < count; ++i) {
      if (IsSupported(*sets[i])) best = sets[i];  // listed slowest first
    }
    return *best;
  }();
  return active;
}

}  // namespace lumbyte
