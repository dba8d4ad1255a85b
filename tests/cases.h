// SPDX-License-Identifier: Apache-2.0
// Inputs shared by the test programs: which binary32 patterns a sweep
// covers, the binary64 neighbourhoods of the half-way points, and whether
// the tests run under qemu-user.
#ifndef LUMBYTE_TESTS_CASES_H_
#define LUMBYTE_TESTS_CASES_H_

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "reference.h"

namespace lumbyte_test {

// LUMBYTE_TEST_UNDER_QEMU=1: the programs run under qemu-user, where a second
// thread hangs and every instruction is slow. Everything then runs in a
// one-thread arena (see test_main.cpp), tests that need more threads skip,
// and the binary32 sweeps take the sampled cover below.
inline bool UnderQemu() {
  const char* v = std::getenv("LUMBYTE_TEST_UNDER_QEMU");
  return v != nullptr && *v != '\0' && *v != '0';
}

// Destination fills that differ in every bit: run a sweep from each, and a
// byte left unwritten cannot pass.
constexpr std::uint8_t kFills[] = {0x00, 0xFF};

// The binary32 inputs where the binary32 and binary64 rules differ.
inline std::vector<std::uint32_t> CarryPatterns() {
  std::vector<std::uint32_t> carries = {0x3B008080};
  for (std::uint32_t j = 1; j <= 127; ++j) carries.push_back(0x3F000000 + j * 0x010101);
  return carries;
}

// How many binary32 bit patterns there are.
constexpr std::uint64_t kReal32Patterns = std::uint64_t{1} << 32;

// A binary32 pattern where a route's rule gives another byte than the
// binary32 rule.
struct Real32Exception {
  std::uint32_t bits;
  std::uint8_t byte;
};

// The binary32 rule's byte for each of the 2^32 patterns, held as runs of
// equal bytes (a few hundred of them). The reference is evaluated at every
// pattern once per process, in parallel; each sweep then takes its expected
// bytes from the runs, so that the reference's cost is not paid again for
// every kernel, export and fill.
class Real32Runs {
 public:
  // The first call builds the runs with a parallel_for: make it outside any
  // parallel region, so that no TBB task waits on the build.
  static const Real32Runs& Get() {
    static const Real32Runs runs = Exhaustive();
    return runs;
  }
  // The runs of `rule` (float -> byte), for a rule that is monotone in x
  // over the finite values, as every composition of roundings, products
  // with one factor, sums and clamps is. The finite patterns of either sign
  // are in the order of their values (reversed for negative ones), so the
  // bytes of a stretch of patterns between two equal bytes are that byte,
  // and bisection finds every change from a few thousand evaluations. The
  // infinities and the NaN are runs of their own.
  template <typename Rule>
  static Real32Runs OfMonotone(const Rule& rule) {
    Real32Runs runs;
    for (const auto& [first, last] : {std::pair<std::uint32_t, std::uint32_t>{0x00000000u, 0x7F7FFFFFu},
                                      {0x7F800000u, 0x7F800000u}, {0x7F800001u, 0x7FFFFFFFu},
                                      {0x80000000u, 0xFF7FFFFFu}, {0xFF800000u, 0xFF800000u},
                                      {0xFF800001u, 0xFFFFFFFFu}}) {
      const auto byte = [&rule](std::uint32_t bits) { return rule(FloatFromBits(bits)); };
      if ((first & 0x7FFFFFFFu) > 0x7F800000u) {  // NaN: its rule gives 0, whatever the payload
        runs.Append(first, 0);
      } else {
        runs.Bisect(first, last, byte(first), byte(last), byte);
      }
    }
    return runs;
  }
  std::uint8_t At(std::uint32_t bits) const {
    return bytes_[static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), bits) - starts_.begin() - 1)];
  }
  // The expected bytes of patterns first .. first + n - 1 (below 2^32).
  void Fill(std::uint64_t first, std::size_t n, std::uint8_t* out) const {
    std::size_t run = static_cast<std::size_t>(
        std::upper_bound(starts_.begin(), starts_.end(), first) - starts_.begin() - 1);
    for (std::uint64_t at = first, end = first + n; at < end; ++run) {
      const std::uint64_t next = run + 1 < starts_.size() ? starts_[run + 1] : kReal32Patterns;
      const std::uint64_t stop = std::min(next, end);
      std::fill(out + (at - first), out + (stop - first), bytes_[run]);
      at = stop;
    }
  }

 private:
  static constexpr std::uint64_t kChunk = std::uint64_t{1} << 22;

  Real32Runs() = default;

  void Append(std::uint64_t start, std::uint8_t byte) {
    if (!bytes_.empty() && bytes_.back() == byte) return;
    starts_.push_back(start);
    bytes_.push_back(byte);
  }
  template <typename Byte>
  void Bisect(std::uint32_t first, std::uint32_t last, std::uint8_t at_first,
              std::uint8_t at_last, const Byte& byte) {
    if (at_first == at_last) {
      Append(first, at_first);
    } else if (last - first == 1) {
      Append(first, at_first);
      Append(last, at_last);
    } else {
      const std::uint32_t middle = first + (last - first) / 2;
      const std::uint8_t at_middle = byte(middle);
      Bisect(first, middle, at_first, at_middle, byte);
      Bisect(middle, last, at_middle, at_last, byte);
    }
  }

  static Real32Runs Exhaustive() {
    Real32Runs runs;
    // Each chunk lists where its bytes change, starting with its first.
    std::vector<std::vector<std::pair<std::uint64_t, std::uint8_t>>> changes(kReal32Patterns / kChunk);
    tbb::parallel_for(std::size_t{0}, changes.size(), [&](std::size_t c) {
      std::uint8_t last = 0;
      for (std::uint64_t bits = c * kChunk; bits < (c + 1) * kChunk; ++bits) {
        const std::uint8_t byte = ReferenceReal32(FloatFromBits(static_cast<std::uint32_t>(bits)));
        if (bits == c * kChunk || byte != last) changes[c].emplace_back(bits, byte);
        last = byte;
      }
    });
    for (const auto& chunk : changes) {
      for (const auto& [bits, byte] : chunk) runs.Append(bits, byte);
    }
    return runs;
  }

  std::vector<std::uint64_t> starts_;  // ascending; the first is 0
  std::vector<std::uint8_t> bytes_;
};

// The binary32 bit patterns a sweep covers: all 2^32 natively; under
// qemu every 61st pattern (an odd stride, so every sign, exponent and
// NaN payload class is reached at many mantissas) plus every pattern within
// 4096 of the carry inputs, of 0, 0.5, 1, the infinities and the NaN bounds.
class Real32Cover {
 public:
  // Made outside any parallel region (the first full cover builds the runs).
  explicit Real32Cover(bool sampled) : Real32Cover(sampled, nullptr, ReferenceReal32) {}
  // The cover of another rule, its bytes taken from `runs` (for the full
  // cover) or from `rule` itself (sampled, where `stride`, odd, may take
  // the place of 61).
  Real32Cover(bool sampled, const Real32Runs* runs, std::function<std::uint8_t(float)> rule,
              std::uint32_t stride = 61)
      : rule_(std::move(rule)) {
    if (!sampled) {
      runs_ = runs != nullptr ? runs : &Real32Runs::Get();
      return;
    }
    sampled_runs_ = runs;  // where given, cheaper than the rule at each pattern
    for (std::uint64_t bits = 0; bits < kReal32Patterns; bits += stride) {
      patterns_.push_back(static_cast<std::uint32_t>(bits));
    }
    std::vector<std::uint32_t> centres = CarryPatterns();
    for (std::uint32_t c : {0x00000000u, 0x80000000u, 0x3F000000u, 0x3F800000u,
                            0x7F800000u, 0xFF800000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      centres.push_back(c);
    }
    for (std::uint32_t c : centres) {
      for (std::int64_t d = -4096; d <= 4096; ++d) {
        patterns_.push_back(static_cast<std::uint32_t>(c + d));
      }
    }
  }
  std::uint64_t size() const { return runs_ ? kReal32Patterns : patterns_.size(); }
  std::uint32_t operator[](std::uint64_t i) const {
    return runs_ ? static_cast<std::uint32_t>(i) : patterns_[i];
  }
  // Entries first .. first + n - 1: their values into `source` (unless it
  // is null) and the bytes their rule gives into `expected`: the rule's,
  // except at the patterns of `exceptions` (sorted by pattern).
  void Block(std::uint64_t first, std::size_t n, const std::vector<Real32Exception>& exceptions,
             float* source, std::uint8_t* expected) const {
    const auto by_bits = [](const Real32Exception& e, std::uint64_t bits) { return e.bits < bits; };
    if (runs_) {
      for (std::size_t i = 0; source != nullptr && i < n; ++i) {
        source[i] = FloatFromBits(static_cast<std::uint32_t>(first + i));
      }
      runs_->Fill(first, n, expected);
      for (auto e = std::lower_bound(exceptions.begin(), exceptions.end(), first, by_bits);
           e != exceptions.end() && e->bits < first + n; ++e) {
        expected[e->bits - first] = e->byte;
      }
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t bits = patterns_[first + i];
      if (source != nullptr) source[i] = FloatFromBits(bits);
      expected[i] = sampled_runs_ ? sampled_runs_->At(bits) : rule_(FloatFromBits(bits));
      const auto e = std::lower_bound(exceptions.begin(), exceptions.end(), bits, by_bits);
      if (e != exceptions.end() && e->bits == bits) expected[i] = e->byte;
    }
  }

 private:
  const Real32Runs* runs_ = nullptr;  // set for the full cover
  const Real32Runs* sampled_runs_ = nullptr;
  std::vector<std::uint32_t> patterns_;  // the sampled cover
  std::function<std::uint8_t(float)> rule_;  // its bytes
};

// The binary32 sweep that the kernel and the export tests share. The cover
// is cut into blocks of `block` patterns, spread over TBB tasks; a copy of
// `convert` made for each task (it may keep scratch space: a thread waiting
// inside a call may run another task) is called on each block as (source,
// destination, n), from each of kFills, and every byte is compared with the
// binary32 rule's, or at the patterns of `exceptions` (sorted by pattern)
// with theirs. Returns the first wrong pattern of the cover, or nothing.
template <typename Convert>
std::optional<std::uint32_t> FirstWrongReal32(
    const Real32Cover& cover, std::size_t block, const Convert& convert,
    const std::vector<Real32Exception>& exceptions = {}) {
  const std::uint64_t blocks = (cover.size() + block - 1) / block;
  std::atomic<std::uint64_t> first{~std::uint64_t{0}};
  tbb::parallel_for(
      tbb::blocked_range<std::uint64_t>(0, blocks),
      [&](const tbb::blocked_range<std::uint64_t>& r) {
        std::vector<float> source(block);
        std::vector<std::uint8_t> expected(block);
        std::vector<std::uint8_t> out(block);
        Convert route = convert;
        for (std::uint64_t b = r.begin(); b != r.end(); ++b) {
          const std::uint64_t base = b * block;
          const std::size_t n = static_cast<std::size_t>(
              std::min<std::uint64_t>(block, cover.size() - base));
          cover.Block(base, n, exceptions, source.data(), expected.data());
          for (const std::uint8_t fill : kFills) {
            std::fill(out.begin(), out.end(), fill);
            route(source.data(), out.data(), n);
            if (std::memcmp(out.data(), expected.data(), n) == 0) continue;
            const std::size_t i = static_cast<std::size_t>(
                std::mismatch(out.begin(), out.begin() + n, expected.begin()).first -
                out.begin());
            std::uint64_t seen = first.load();
            while (base + i < seen && !first.compare_exchange_weak(seen, base + i)) {
            }
          }
        }
      });
  if (first.load() == ~std::uint64_t{0}) return std::nullopt;
  return cover[first.load()];
}

// Every uint16 value, in order.
inline std::vector<std::uint16_t> AllUint16Values() {
  std::vector<std::uint16_t> v(65536);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint16_t>(i);
  return v;
}

// Every binary64 value within `ulps` of each nearest value to the half-way
// points (k - 0.5)/255, k = 1..255, in ascending order: block k - 1 holds
// 2 * ulps + 1 values centred on the nearest.
inline std::vector<double> HalfwayNeighbourhoods(int ulps) {
  std::vector<double> values;
  for (int k = 1; k <= 255; ++k) {
    double x = (2.0 * k - 1.0) / 510.0;  // correctly rounded
    for (int i = 0; i < ulps; ++i) x = std::nextafter(x, 0.0);
    for (int i = 0; i < 2 * ulps + 1; ++i, x = std::nextafter(x, 2.0)) {
      values.push_back(x);
    }
  }
  return values;
}

}  // namespace lumbyte_test

#endif  // LUMBYTE_TESTS_CASES_H_
