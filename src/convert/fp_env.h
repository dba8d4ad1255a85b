// SPDX-License-Identifier: Apache-2.0
// The floating-point settings a sub-range is converted under.
//
// The rules are round-to-nearest IEEE arithmetic with every exception masked
// and subnormals kept. The thread that runs a sub-range may have other
// settings: the host's own (another rounding mode, FTZ/DAZ from a -ffast-math
// start-up, traps unmasked by -ffpe-trap), or those TBB copies into every
// task from the thread that created the arena. So each sub-range runs under
// the default settings and puts the thread's own back afterwards. The common
// case, settings already right, costs one read of the control register and
// one compare.
#ifndef LUMBYTE_SRC_CONVERT_FP_ENV_H_
#define LUMBYTE_SRC_CONVERT_FP_ENV_H_

#if defined(__x86_64__) || defined(_M_X64)
#  include <xmmintrin.h>
#  define LUMBYTE_FP_ENV_MXCSR 1
#elif defined(__aarch64__)
#  include <cstdint>
#  define LUMBYTE_FP_ENV_FPCR 1
#else
#  include <cfenv>
#endif

namespace lumbyte {

#if defined(LUMBYTE_FP_ENV_MXCSR)

// MXCSR: bits 0-5 are the sticky exception flags, the rest is control:
// DAZ (6), the six exception masks (7-12), rounding (13-14), FTZ (15).
class DefaultFpEnvironment {
 public:
  DefaultFpEnvironment() : saved_(_mm_getcsr()) {
    if ((saved_ & kControl) != kDefault) _mm_setcsr(kDefault | (saved_ & ~kControl));
  }
  ~DefaultFpEnvironment() {
    if ((saved_ & kControl) != kDefault) _mm_setcsr(saved_);
  }
  DefaultFpEnvironment(const DefaultFpEnvironment&) = delete;
  DefaultFpEnvironment& operator=(const DefaultFpEnvironment&) = delete;

 private:
  static constexpr unsigned kControl = 0xFFC0;
  static constexpr unsigned kDefault = 0x1F80;  // all masked, nearest
  const unsigned saved_;
};

#elif defined(LUMBYTE_FP_ENV_FPCR)

// FPCR: trap enables IOE..IXE (8-12) and IDE (15), rounding (22-23), FZ
// (24), AHP (26), FIZ and AH (0-1). Zero in all of them is the default; the
// other bits are left as they are.
class DefaultFpEnvironment {
 public:
  DefaultFpEnvironment() : saved_(Read()) {
    if ((saved_ & kControl) != 0) Write(saved_ & ~kControl);
  }
  ~DefaultFpEnvironment() {
    if ((saved_ & kControl) != 0) Write(saved_);
  }
  DefaultFpEnvironment(const DefaultFpEnvironment&) = delete;
  DefaultFpEnvironment& operator=(const DefaultFpEnvironment&) = delete;

 private:
  // Also AHP (26), which reads binary16 as the alternative format (no
  // infinities, no NaNs), and FEAT_AFP's FIZ and AH (0, 1), which flush
  // inputs and change min/max; reserved as zero where there is no such
  // feature.
  static constexpr std::uint64_t kControl =
      std::uint64_t{3} | (std::uint64_t{0x1F} << 8) | (std::uint64_t{1} << 15) |
      (std::uint64_t{3} << 22) | (std::uint64_t{1} << 24) | (std::uint64_t{1} << 26);
  static std::uint64_t Read() {
    std::uint64_t v;
    __asm__ volatile("mrs %0, fpcr" : "=r"(v));
    return v;
  }
  static void Write(std::uint64_t v) { __asm__ volatile("msr fpcr, %0" : : "r"(v)); }
  const std::uint64_t saved_;
};

#else

// Elsewhere, what <cfenv> offers: traps masked, round to nearest.
class DefaultFpEnvironment {
 public:
  DefaultFpEnvironment() {
    std::feholdexcept(&saved_);
    std::fesetround(FE_TONEAREST);
  }
  ~DefaultFpEnvironment() { std::fesetenv(&saved_); }
  DefaultFpEnvironment(const DefaultFpEnvironment&) = delete;
  DefaultFpEnvironment& operator=(const DefaultFpEnvironment&) = delete;

 private:
  std::fenv_t saved_;
};

#endif

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_CONVERT_FP_ENV_H_
