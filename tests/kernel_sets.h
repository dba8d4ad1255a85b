// SPDX-License-Identifier: Apache-2.0
// The kernel sets the kernel tests go through: every set built into the
// library, then the AVX-512 set built once more against a software AVX-512.
// A set this CPU cannot run is a skipped test, saying why.
#ifndef LUMBYTE_TESTS_KERNEL_SETS_H_
#define LUMBYTE_TESTS_KERNEL_SETS_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "guarded_buffer.h"
#include "kernels.h"

#if defined(LUMBYTE_TEST_SIMDE_AVX512)
namespace lumbyte {
extern const KernelSet kAvx512SimdeKernels;
}
#endif

namespace lumbyte_test {

inline bool HasSimdeRun(const lumbyte::KernelSet& set) {
#if defined(LUMBYTE_TEST_SIMDE_AVX512)
  return set.needs == lumbyte::Needs::kAvx512;
#else
  (void)set;
  return false;
#endif
}

// The library's sets, then the test-only emulated ones.
inline std::vector<const lumbyte::KernelSet*> TestedSets() {
  std::size_t count = 0;
  const lumbyte::KernelSet* const* all = lumbyte::AllKernelSets(&count);
  std::vector<const lumbyte::KernelSet*> sets(all, all + count);
#if defined(LUMBYTE_TEST_SIMDE_AVX512)
  sets.push_back(&lumbyte::kAvx512SimdeKernels);
#endif
  return sets;
}

// Why a set does not run here, or "" when it does.
inline std::string WhyNotRun(const lumbyte::KernelSet& set) {
  if (lumbyte::IsSupported(set)) return "";
  return std::string(set.name) + ": this CPU cannot run it" +
         (HasSimdeRun(set) ? "; its code runs as avx512_simde"
                              : " and it has no emulated run");
}

class KernelTest : public ::testing::TestWithParam<const lumbyte::KernelSet*> {
 protected:
  void SetUp() override {
    const std::string why = WhyNotRun(set());
    if (!why.empty()) GTEST_SKIP() << why;
  }
  const lumbyte::KernelSet& set() const { return *GetParam(); }
};

inline std::string SetName(const ::testing::TestParamInfo<const lumbyte::KernelSet*>& param) {
  return param.param->name;
}

// `values` at every position of every vector, for every length up to 256
// and four misalignments, through convert(source, destination, n), each byte
// against expected(x): the tail and head handling, and nothing read or
// written outside [0, n) (the buffers lie flush against guard pages).
template <typename T, typename Convert, typename Expected>
void CheckEveryLength(const std::vector<T>& values, const Convert& convert,
                      const Expected& expected) {
  for (std::size_t n = 0; n <= 256; ++n) {
    for (std::size_t misalign = 0; misalign < 4; ++misalign) {
      for (Flush flush : {Flush::kEnd, Flush::kStart}) {
        GuardedBuffer<T> source(n, flush, misalign * sizeof(T));
        GuardedBuffer<std::uint8_t> out(n, flush, misalign);
        for (std::size_t i = 0; i < n; ++i) {
          source[i] = values[(i * 7 + n) % values.size()];
          out[i] = 0x5A;
        }
        convert(source.data(), out.data(), n);
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(expected(source[i]), out[i])
              << "n " << n << " i " << i << " misalign " << misalign;
        }
      }
    }
  }
}

}  // namespace lumbyte_test

#endif  // LUMBYTE_TESTS_KERNEL_SETS_H_
