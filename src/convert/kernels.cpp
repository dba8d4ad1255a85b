// SPDX-License-Identifier: Apache-2.0
// The table of every kernel set built in, and the choice among them.
#include "kernels.h"

namespace lumbyte {

// Lists the kernel sets built in and merges those the CPU can run into one set, conversion by
// conversion. ActiveKernels does this once, from the table and ThisCpu, and returns the stored
// result after that. The order of the table carries the ranking, since a later supported set
// overrides an earlier one.
extern const KernelSet kPortableKernels;
#if defined(LUMBYTE_X86_KERNELS)
extern const KernelSet kSse2Kernels;
extern const KernelSet kAvx2Kernels;
extern const KernelSet kAvx512Kernels;
#endif

const KernelSet* const* AllKernelSets(std::size_t* count) {
  static const KernelSet* const sets[] = {
      &kPortableKernels,
#if defined(LUMBYTE_X86_KERNELS)
      &kSse2Kernels, &kAvx2Kernels, &kAvx512Kernels,
#endif
  };
  *count = sizeof sets / sizeof sets[0];
  return sets;
}

bool IsSupported(const KernelSet& set, const CpuFeatures& cpu) {
  switch (set.needs) {
    case Needs::kNothing:
      return true;
#if defined(LUMBYTE_X86_KERNELS)
    case Needs::kSse2:
      return true;  // part of x86-64
    case Needs::kAvx2:
      // The set's binary16 kernels use F16C, so a CPU with AVX2 alone is refused the whole set.
      return cpu.avx2 && cpu.f16c;
    case Needs::kAvx512:
      return cpu.avx512;
#endif
    default:
      (void)cpu;
      return false;
  }
}

bool IsSupported(const KernelSet& set) { return IsSupported(set, ThisCpu()); }

KernelSet ChooseKernels(const KernelSet* const* sets, std::size_t count,
                        const CpuFeatures& cpu) {
  // Copying the first set leaves no field null as long as that set is complete. It is read before
  // `count` is looked at, so the array must not be empty.
  KernelSet active = *sets[0];
  for (std::size_t i = 0; i < count; ++i) {
    if (!IsSupported(*sets[i], cpu)) continue;
    active.name = sets[i]->name;
    active.needs = sets[i]->needs;
    // Each conversion from the last (fastest) supported set that has it.
    ForEachConversion([&](const char*, auto KernelSet::*conversion) {
      // A null field keeps the earlier choice: the AVX2 set fills in no curves, so it leaves those
      // of the sets before it in place.
      if (sets[i]->*conversion != nullptr) active.*conversion = sets[i]->*conversion;
    });
  }
  return active;
}

const KernelSet& ActiveKernels() {
  static const KernelSet active = [] {
    std::size_t count = 0;
    const KernelSet* const* sets = AllKernelSets(&count);
    return ChooseKernels(sets, count, ThisCpu());
  }();
  return active;
}

}  // namespace lumbyte
