// Throughput of the three conversions against, in the same run:
//   limit   a kernel with the same memory traffic and next to no arithmetic,
//           on the same parallel_for over the same range;
//   opencv  cv::Mat::convertTo to CV_8U (when built with OpenCV);
//   scalar  the reference element loop on the same parallel_for.
// Variants are interleaved round by round and the medians compared, so the
// ratios hold even on a busy machine. Absolute figures are for this machine.
//
//   lumbyte_bench [--quick] [--csv FILE]
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#  include <immintrin.h>
#  define LUMBYTE_BENCH_X86 1
#endif

#if defined(LUMBYTE_BENCH_OPENCV)
#  include <opencv2/core.hpp>
#endif

#include "kernels.h"
#include "libktlumbyte.h"

namespace {

using Clock = std::chrono::steady_clock;

// --- the limit: read every source byte, write every destination byte -------

template <typename T>
void LimitScalar(const T* s, std::uint8_t* d, std::size_t n) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t x = 0;
    for (std::size_t k = 0; k < sizeof(T); ++k) x |= bytes[i * sizeof(T) + k];
    d[i] = x;
  }
}

#if defined(LUMBYTE_BENCH_X86) && (defined(__GNUC__) || defined(__clang__))
// 32 destination bytes from 32 elements: OR of all source vectors, stored.
template <typename T>
__attribute__((target("avx2"))) void LimitAvx2(const T* s, std::uint8_t* d,
                                               std::size_t n) {
  constexpr std::size_t kVectors = sizeof(T);  // 32 elements = 32*sizeof(T) B
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const auto* p = reinterpret_cast<const __m256i*>(s + i);
    __m256i v = _mm256_loadu_si256(p);
    for (std::size_t k = 1; k < kVectors; ++k) {
      v = _mm256_or_si256(v, _mm256_loadu_si256(p + k));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), v);
  }
  LimitScalar(s + i, d + i, n - i);
}
bool HaveAvx2() { return __builtin_cpu_supports("avx2"); }
#else
template <typename T>
void LimitAvx2(const T* s, std::uint8_t* d, std::size_t n) {
  LimitScalar(s, d, n);
}
bool HaveAvx2() { return false; }
#endif

template <typename T>
void Limit(const T* s, std::uint8_t* d, std::size_t n) {
  static const bool avx2 = HaveAvx2();
  if (avx2) {
    LimitAvx2(s, d, n);
  } else {
    LimitScalar(s, d, n);
  }
}

// The scalar reference loop: the first kernel set, always the portable one.
const lumbyte::KernelSet& Portable() {
  std::size_t count = 0;
  return *lumbyte::AllKernelSets(&count)[0];
}

// The library's own frame around any kernel: parallel_for over the whole
// range with TBB's defaults.
template <typename T>
void InParallel(void (*kernel)(const T*, std::uint8_t*, std::size_t),
                const T* s, std::uint8_t* d, std::size_t n) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                    [=](const tbb::blocked_range<std::size_t>& r) {
                      kernel(s + r.begin(), d + r.begin(), r.size());
                    });
}

// --- per type -----------------------------------------------------------

template <typename T>
struct Type;
template <>
struct Type<float> {
  static constexpr const char* kName = "real32";
  static void Library(const float* s, std::uint8_t* d, std::size_t n) {
    lumbyte_real32(s, d, static_cast<double>(n));
  }
#if defined(LUMBYTE_BENCH_OPENCV)
  static constexpr int kCv = CV_32F;
  static constexpr double kScale = 255.0;
#endif
};
template <>
struct Type<double> {
  static constexpr const char* kName = "real64";
  static void Library(const double* s, std::uint8_t* d, std::size_t n) {
    lumbyte_real64(s, d, static_cast<double>(n));
  }
#if defined(LUMBYTE_BENCH_OPENCV)
  static constexpr int kCv = CV_64F;
  static constexpr double kScale = 255.0;
#endif
};
template <>
struct Type<unsigned short> {
  static constexpr const char* kName = "uint16";
  static void Library(const unsigned short* s, std::uint8_t* d,
                      std::size_t n) {
    lumbyte_uint16(s, d, static_cast<double>(n));
  }
#if defined(LUMBYTE_BENCH_OPENCV)
  static constexpr int kCv = CV_16U;
  static constexpr double kScale = 1.0 / 257.0;
#endif
};

struct Variant {
  std::string name;
  std::function<void()> run;
  std::vector<double> seconds;  // per call, one entry a round
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Interleaved rounds: each round times every variant once, over enough
// repeated calls to last about `target` seconds.
void Measure(std::vector<Variant>& variants, int rounds, double target) {
  for (Variant& v : variants) v.run();  // warm up: pages, caches, threads
  std::vector<int> reps(variants.size(), 1);
  for (std::size_t k = 0; k < variants.size(); ++k) {
    for (;;) {
      const auto t0 = Clock::now();
      for (int r = 0; r < reps[k]; ++r) variants[k].run();
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      if (t >= target / 4 || reps[k] >= (1 << 24)) break;
      reps[k] *= 2;
    }
    reps[k] = std::max(1, reps[k] * 4);
  }
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t k = 0; k < variants.size(); ++k) {
      const auto t0 = Clock::now();
      for (int r = 0; r < reps[k]; ++r) variants[k].run();
      const double t = std::chrono::duration<double>(Clock::now() - t0).count();
      variants[k].seconds.push_back(t / reps[k]);
    }
  }
}

struct Options {
  bool quick = false;
  FILE* csv = nullptr;
};

struct Goal {
  std::string what;
  double ratio, want;
};
std::vector<Goal> goals;

template <typename T>
void Throughput(const Options& options, std::size_t n, bool one_thread) {
  std::vector<T> source(n);
  std::vector<std::uint8_t> out(n);
  std::mt19937_64 rng(42);
  for (auto& x : source) {
    if constexpr (std::is_floating_point<T>::value) {
      x = static_cast<T>(std::uniform_real_distribution<double>(-0.1, 1.1)(rng));
    } else {
      x = static_cast<T>(rng());
    }
  }
  std::memset(out.data(), 0, n);
  const T* s = source.data();
  std::uint8_t* d = out.data();
  const lumbyte::KernelSet& portable = Portable();
  std::vector<Variant> variants;
  variants.push_back({"libktlumbyte", [=] { Type<T>::Library(s, d, n); }, {}});
  variants.push_back({"limit", [=] { InParallel<T>(Limit<T>, s, d, n); }, {}});
  variants.push_back(
      {"scalar", [=, &portable] { InParallel(portable.For(s), s, d, n); }, {}});
  if (one_thread) {  // the chosen kernel alone: what the loop frame costs
    const lumbyte::KernelSet& active = lumbyte::ActiveKernelSet();
    variants.push_back(
        {"kernel", [=, &active] { active.For(s)(s, d, n); }, {}});
  }
#if defined(LUMBYTE_BENCH_OPENCV)
  variants.push_back({"opencv",
                      [=] {
                        cv::Mat in(1, static_cast<int>(n), Type<T>::kCv,
                                   const_cast<T*>(s));
                        cv::Mat dst(1, static_cast<int>(n), CV_8U, d);
                        in.convertTo(dst, CV_8U, Type<T>::kScale);
                      },
                      {}});
#endif
  const int rounds = options.quick ? 5 : 15;
  const double target = options.quick ? 0.01 : 0.05;
  tbb::task_arena arena(one_thread ? 1 : tbb::task_arena::automatic);
#if defined(LUMBYTE_BENCH_OPENCV)
  cv::setNumThreads(one_thread ? 1 : -1);
#endif
  arena.execute([&] { Measure(variants, rounds, target); });

  const double bytes = static_cast<double>(n) * (sizeof(T) + 1);
  const double lib = Median(variants[0].seconds);
  std::printf("%-7s %10zu %-4s", Type<T>::kName, n, one_thread ? "1" : "all");
  std::printf(" %8.2f GB/s", bytes / lib / 1e9);
  for (std::size_t k = 1; k < variants.size(); ++k) {
    std::printf("  %s %6.2fx", variants[k].name.c_str(),
                Median(variants[k].seconds) / lib);
  }
  std::printf("\n");
  if (options.csv) {
    for (const Variant& v : variants) {
      std::fprintf(options.csv, "%s,%zu,%s,%s,%.6g\n", Type<T>::kName, n,
                   one_thread ? "1" : "all", v.name.c_str(),
                   bytes / Median(v.seconds) / 1e9);
    }
  }
  auto ratio_to = [&](const char* name) {
    for (const Variant& v : variants) {
      if (v.name == name) return Median(v.seconds) / lib;
    }
    return 0.0;
  };
  const std::string tag = std::string(Type<T>::kName) + " n=" +
                          std::to_string(n) + (one_thread ? " 1 thread" : " all threads");
  const bool is_float = std::is_floating_point<T>::value;
  if (!one_thread && n == (std::size_t{64} << 20)) {
    goals.push_back({tag + ": of the limit", ratio_to("limit"), 0.95});
    if (ratio_to("opencv") > 0) goals.push_back({tag + ": x OpenCV", ratio_to("opencv"), 3.0});
  }
  if (!one_thread && n == (std::size_t{2} << 20)) {
    goals.push_back({tag + ": of the limit", ratio_to("limit"), 0.8});
  }
  if (one_thread && n == (std::size_t{32} << 10) && ratio_to("opencv") > 0) {
    goals.push_back({tag + ": x OpenCV", ratio_to("opencv"), is_float ? 1.0 : 1.5});
  }
}

// Cost of one small call: the library (TBB scheduling included), the same
// inside a one-thread arena, and the scalar loop called directly.
template <typename T>
void SmallCalls(const Options& options) {
  const lumbyte::KernelSet& portable = Portable();
  for (std::size_t n : {std::size_t{1}, std::size_t{64}, std::size_t{4096}}) {
    std::vector<T> source(n, T(1));
    std::vector<std::uint8_t> out(n);
    const T* s = source.data();
    std::uint8_t* d = out.data();
    std::vector<Variant> all = {
        {"library", [=] { Type<T>::Library(s, d, n); }, {}},
        {"scalar", [=, &portable] { portable.For(s)(s, d, n); }, {}}};
    std::vector<Variant> one = all;
    Measure(all, options.quick ? 5 : 15, 0.005);
    tbb::task_arena arena(1);
    arena.execute([&] { Measure(one, options.quick ? 5 : 15, 0.005); });
    std::printf("%-7s n=%-5zu one call: %8.3f us all threads, %8.3f us in a "
                "1-thread arena, scalar loop %8.3f us (%.0fx, %.1fx)\n",
                Type<T>::kName, n, Median(all[0].seconds) * 1e6,
                Median(one[0].seconds) * 1e6, Median(all[1].seconds) * 1e6,
                Median(all[0].seconds) / Median(all[1].seconds),
                Median(one[0].seconds) / Median(all[1].seconds));
  }
}

template <typename T>
void AllFor(const Options& options) {
  std::vector<std::size_t> sizes = {std::size_t{4} << 10, std::size_t{32} << 10,
                                    std::size_t{256} << 10, std::size_t{2} << 20,
                                    std::size_t{16} << 20, std::size_t{64} << 20};
  for (std::size_t n : sizes) Throughput<T>(options, n, false);
  Throughput<T>(options, std::size_t{32} << 10, true);
  SmallCalls<T>(options);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      options.quick = true;
    } else if (std::strcmp(argv[i], "--csv") == 0 && i + 1 < argc) {
      options.csv = std::fopen(argv[++i], "w");
      if (!options.csv) {
        std::perror(argv[i]);
        return 1;
      }
      std::fprintf(options.csv, "type,n,threads,variant,gbps\n");
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--csv FILE]\n", argv[0]);
      return 2;
    }
  }
  std::printf("kernels: %s; threads: %d; ratios are variant time / library "
              "time (above 1: the library is faster)\n",
              lumbyte::ActiveKernelSet().name,
              tbb::this_task_arena::max_concurrency());
  std::printf("type            n thr  library        vs\n");
  AllFor<float>(options);
  AllFor<double>(options);
  AllFor<unsigned short>(options);

  std::printf("\ngoals (library speed as a multiple of the other):\n");
  for (const Goal& g : goals) {
    // "of the limit": limit time / library time, so 1.0 means equal speed.
    std::printf("  %-45s %6.2f  (goal %.2f)  %s\n", g.what.c_str(), g.ratio,
                g.want, g.ratio >= g.want ? "met" : "short");
  }
  if (options.csv) std::fclose(options.csv);
  return 0;
}
