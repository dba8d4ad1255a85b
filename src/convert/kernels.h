// SPDX-License-Identifier: Apache-2.0
// Kernels: each converts one contiguous run of n elements by the element
// rules, bit for bit. One set per instruction-set target; a set may leave a
// conversion out (null), and the library then calls that of the fastest
// supported set that has it, chosen per conversion once, on first use.
// The conversions are those of conversions.h.
#ifndef LUMBYTE_SRC_CONVERT_KERNELS_H_
#define LUMBYTE_SRC_CONVERT_KERNELS_H_

#include <cstddef>
#include <cstdint>

#include "conversions.h"
#include "window.h"

namespace lumbyte {

// The CPU features a set's instructions need. kAvx2 is AVX2 with F16C, as
// in x86-64-v3.
enum class Needs { kNothing, kSse2, kAvx2, kAvx512 };

// One instruction set's kernels, a field per conversion of the list; a
// conversion the set leaves out is null, and the default.
struct KernelSet {
  const char* name;
  Needs needs;
#define LUMBYTE_KERNEL_FIELD(conversion, Source, Params) \
  KernelT<Source, Params> conversion = nullptr;
  LUMBYTE_CONVERSIONS(LUMBYTE_KERNEL_FIELD)
#undef LUMBYTE_KERNEL_FIELD
};

// Calls f(name, &KernelSet::field) for every conversion of the list, in
// its order.
template <typename F>
void ForEachConversion(F&& f) {
#define LUMBYTE_VISIT(conversion, Source, Params) f(#conversion, &KernelSet::conversion);
  LUMBYTE_CONVERSIONS(LUMBYTE_VISIT)
#undef LUMBYTE_VISIT
}

// What CPUID and XGETBV report, as far as the choice of a set goes.
struct CpuidValues {
  unsigned max_leaf = 0;          // leaf 0, EAX
  unsigned leaf1_ecx = 0;         // OSXSAVE (27), AVX (28), F16C (29)
  unsigned leaf7_ebx = 0;         // AVX2 (5), AVX-512F (16), AVX-512BW (30)
  unsigned long long xcr0 = 0;    // state the OS saves; 0 without OSXSAVE
};

struct CpuFeatures {
  bool avx2 = false;
  bool avx512 = false;  // F and BW
  bool f16c = false;
};

// The decision itself: the CPU must have the instructions and the OS must
// save the registers they use, or the first instruction faults.
CpuFeatures DecideCpuFeatures(const CpuidValues& cpu);

// This CPU's features, read on the first call (none off x86).
const CpuFeatures& ThisCpu();

// Every set built into the library, the portable scalar one first (it has
// every conversion), slowest to fastest; `count` receives their number.
const KernelSet* const* AllKernelSets(std::size_t* count);

// Whether a CPU with `cpu` (by default this one, with its OS) can run the
// set's instructions.
bool IsSupported(const KernelSet& set, const CpuFeatures& cpu);
bool IsSupported(const KernelSet& set);

// For each conversion, the kernel of the last (fastest) of `sets` that
// `cpu` supports and that has it; the name and needs are the fastest
// supported set's. sets[0] must have every conversion.
KernelSet ChooseKernels(const KernelSet* const* sets, std::size_t count,
                        const CpuFeatures& cpu);

// What the library calls: ChooseKernels over AllKernelSets for this CPU,
// on the first call.
const KernelSet& ActiveKernels();

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_KERNELS_H_
