// SPDX-License-Identifier: Apache-2.0
// Kernels: each converts one contiguous run of n elements by the element
// rules, bit for bit. One set per instruction-set target; a set may leave a
// conversion out (null), and the library then calls that of the fastest
// supported set that has it, chosen per conversion once, on first use.
#ifndef LUMBYTE_SRC_CONVERT_KERNELS_H_
#define LUMBYTE_SRC_CONVERT_KERNELS_H_

#include <cstddef>
#include <cstdint>

#include "window.h"

namespace lumbyte {

using Real32Kernel = void (*)(const float*, std::uint8_t*, std::size_t);
using Real64Kernel = void (*)(const double*, std::uint8_t*, std::size_t);
using Uint16Kernel = void (*)(const unsigned short*, std::uint8_t*,
                              std::size_t);
using Int16Kernel = void (*)(const short*, std::uint8_t*, std::size_t);
using Real32WindowKernel = void (*)(const float*, std::uint8_t*, std::size_t,
                                    const FloatWindowT<float>&);
using Real64WindowKernel = void (*)(const double*, std::uint8_t*, std::size_t,
                                    const FloatWindowT<double>&);
// Both 16-bit sources: the window maps either to the same 16-bit lanes.
using IntegerWindowKernel = void (*)(const unsigned short*, std::uint8_t*,
                                     std::size_t, const IntegerWindow&);

// The CPU features a set's instructions need.
enum class Needs { kNothing, kSse2, kAvx2, kAvx512 };

struct KernelSet {
  const char* name;
  Needs needs;
  Real32Kernel real32;
  Real64Kernel real64;
  Uint16Kernel uint16;
  Int16Kernel int16;
  Real32WindowKernel real32_window;
  Real64WindowKernel real64_window;
  IntegerWindowKernel integer_window;

  Real32Kernel For(const float*) const { return real32; }
  Real64Kernel For(const double*) const { return real64; }
  Uint16Kernel For(const unsigned short*) const { return uint16; }
  Int16Kernel For(const short*) const { return int16; }
  Real32WindowKernel For(const float*, const FloatWindowT<float>&) const {
    return real32_window;
  }
  Real64WindowKernel For(const double*, const FloatWindowT<double>&) const {
    return real64_window;
  }
  IntegerWindowKernel For(const unsigned short*, const IntegerWindow&) const {
    return integer_window;
  }
};

// What CPUID and XGETBV report, as far as the choice of a set goes.
struct CpuidValues {
  unsigned max_leaf = 0;          // leaf 0, EAX
  unsigned leaf1_ecx = 0;         // OSXSAVE (27), AVX (28)
  unsigned leaf7_ebx = 0;         // AVX2 (5), AVX-512F (16), AVX-512BW (30)
  unsigned long long xcr0 = 0;    // state the OS saves; 0 without OSXSAVE
};

struct CpuFeatures {
  bool avx2 = false;
  bool avx512 = false;  // F and BW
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
