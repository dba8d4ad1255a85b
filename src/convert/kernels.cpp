// The portable kernels, the table of every set, and the choice among them.
#include "kernels.h"

#include "element_rules.h"

#if defined(LUMBYTE_HAVE_X86_KERNELS)
#  if defined(_MSC_VER)
#    include <intrin.h>
#  else
#    include <cpuid.h>
#  endif
#endif

namespace lumbyte {
namespace {

// The scalar rules, one element at a time: the reference loop, and the
// kernel everywhere no vector set applies.
template <typename T>
void Portable(const T* source, std::uint8_t* destination, std::size_t n) {
  for (std::size_t i = 0; i != n; ++i) {
    destination[i] = ConvertElement(source[i]);
  }
}

const KernelSet kPortableKernels = {"portable", Needs::kNothing,
                                    Portable<float>, Portable<double>,
                                    Portable<unsigned short>};

#if defined(LUMBYTE_HAVE_X86_KERNELS)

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

const CpuFeatures& Cpu() {
  static const CpuFeatures features = DetectCpu();
  return features;
}

#endif  // LUMBYTE_HAVE_X86_KERNELS

}  // namespace

CpuFeatures DecideCpuFeatures(const CpuidValues& cpu) {
  CpuFeatures f;
  const bool osxsave = (cpu.leaf1_ecx >> 27) & 1;
  const bool avx = (cpu.leaf1_ecx >> 28) & 1;
  if (cpu.max_leaf < 7 || !osxsave || !avx) return f;
  const bool ymm_saved = (cpu.xcr0 & 0x6) == 0x6;    // SSE, AVX
  const bool zmm_saved = (cpu.xcr0 & 0xE6) == 0xE6;  // + opmask, ZMM
  f.avx2 = ymm_saved && ((cpu.leaf7_ebx >> 5) & 1);
  f.avx512 = f.avx2 && zmm_saved && ((cpu.leaf7_ebx >> 16) & 1) &&
             ((cpu.leaf7_ebx >> 30) & 1);
  return f;
}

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
      return Cpu().avx2;
    case Needs::kAvx512:
      return Cpu().avx512;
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
