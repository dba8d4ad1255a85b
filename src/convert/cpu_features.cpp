// SPDX-License-Identifier: Apache-2.0
// What this CPU and OS offer the kernel sets: CPUID and XGETBV read once,
// and the decision from those register values.
#include "kernels.h"

#if defined(LUMBYTE_X86_KERNELS)
#  if defined(_MSC_VER)
#    include <intrin.h>
#  else
#    include <cpuid.h>
#  endif
#endif

namespace lumbyte {
namespace {

#if defined(LUMBYTE_X86_KERNELS)

void Cpuid(unsigned leaf, unsigned subleaf, unsigned r[4]) {
#  if defined(_MSC_VER)
  int regs[4];
  __cpuidex(regs, static_cast<int>(leaf), static_cast<int>(subleaf));
  for (int i = 0; i < 4; ++i) r[i] = static_cast<unsigned>(regs[i]);
#  else
  __cpuid_count(leaf, subleaf, r[0], r[1], r[2], r[3]);
#  endif
}

// The register state the OS saves on a context switch (XCR0). XGETBV
// itself faults unless OSXSAVE is set.
unsigned long long EnabledStateComponents() {
#  if defined(_MSC_VER)
  return _xgetbv(0);
#  else
  unsigned lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<unsigned long long>(hi) << 32) | lo;
#  endif
}

CpuFeatures DetectCpu() {
  CpuidValues v;
  unsigned r[4];
  Cpuid(0, 0, r);
  v.max_leaf = r[0];
  if (v.max_leaf >= 1) {
    Cpuid(1, 0, r);
    v.leaf1_ecx = r[2];
  }
  if (v.max_leaf >= 7) {
    Cpuid(7, 0, r);
    v.leaf7_ebx = r[1];
  }
  if ((v.leaf1_ecx >> 27) & 1) v.xcr0 = EnabledStateComponents();
  return DecideCpuFeatures(v);
}

#endif  // LUMBYTE_X86_KERNELS

}  // namespace

CpuFeatures DecideCpuFeatures(const CpuidValues& cpu) {
  CpuFeatures f;
  const bool osxsave = (cpu.leaf1_ecx >> 27) & 1;
  const bool avx = (cpu.leaf1_ecx >> 28) & 1;
  if (cpu.max_leaf < 1 || !osxsave || !avx) return f;
  const bool ymm_saved = (cpu.xcr0 & 0x6) == 0x6;    // SSE, AVX
  const bool zmm_saved = (cpu.xcr0 & 0xE6) == 0xE6;  // + opmask, ZMM
  f.f16c = ymm_saved && ((cpu.leaf1_ecx >> 29) & 1);  // its registers are AVX's
  if (cpu.max_leaf < 7) return f;
  f.avx2 = ymm_saved && ((cpu.leaf7_ebx >> 5) & 1);
  f.avx512 = f.avx2 && zmm_saved && ((cpu.leaf7_ebx >> 16) & 1) &&
             ((cpu.leaf7_ebx >> 30) & 1);
  return f;
}

const CpuFeatures& ThisCpu() {
#if defined(LUMBYTE_X86_KERNELS)
  static const CpuFeatures features = DetectCpu();
#else
  static const CpuFeatures features;
#endif
  return features;
}

}  // namespace lumbyte
