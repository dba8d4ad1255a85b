// SPDX-License-Identifier: Apache-2.0
// Throughput of the five fixed conversions (Google Benchmark), against:
//   limit   a kernel with the same memory traffic and next to no arithmetic,
//           on the same parallel_for over the same range;
//   opencv  cv::Mat::convertTo to CV_8U (when built with OpenCV);
//   scalar  the reference element loop on the same parallel_for;
//   kernel  the chosen kernel alone (one-thread runs: what the frame costs);
//   window  the windowed export of the same type through a typical window,
//           per-call set-up included.
// Regions (lumbyte_region), on all threads:
//   region/flat     lumbyte_uint16 over 4096 x 4096 contiguous elements;
//   region/strided  a 4096 x 4096 region of a 16384-wide uint16 image;
//   region/padded   the same into destination rows padded to 4160 bytes;
//   colourNN/region 64 Mi elements through a colour table, four bytes out;
//   colourNN/limit  a kernel with that traffic: the source read once, four
//                   bytes written per element.
// Repetitions run in random interleaved order, so that no variant always
// comes first after an idle gap (the first call after a pause wakes TBB's
// workers), and medians are compared. At the end a summary prints each
// variant's median time over the library's, and the goals.
//
//   lumbyte_bench [--quick] [benchmark flags: --benchmark_out=F
//                  --benchmark_out_format=csv|json --benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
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

// One struct per conversion: its Source element, its kernel in the kernel
// table, the library's fixed and windowed exports.
struct Real32 {
  using Source = float;
  static constexpr auto kKernel = &lumbyte::KernelSet::real32;
  static constexpr const char* kName = "real32";
  static void Library(const float* s, std::uint8_t* d, std::size_t n) {
    lumbyte_real32(s, d, static_cast<double>(n));
  }
  static int Window(const float* s, std::uint8_t* d, std::size_t n) {
    return lumbyte_real32_window(s, d, static_cast<double>(n), 0.05, 0.95);
  }
  static constexpr int kCurveSource = LUMBYTE_SOURCE_REAL32;
  static constexpr double kLow = 0.05, kHigh = 0.95;
  static int Curve(const float* s, std::uint8_t* d, std::size_t n, const lumbyte_curve* c) {
    return lumbyte_real32_curve(s, d, static_cast<double>(n), c);
  }
#if defined(LUMBYTE_BENCH_OPENCV)
  static constexpr int kCv = CV_32F;
  static constexpr double kScale = 255.0;
  static constexpr double kOffset = 0;
#endif
};
struct Real64 {
  using Source = double;
  static constexpr auto kKernel = &lumbyte::KernelSet::real64;
  static constexpr const char* kName = "real64";
  static void Library(const double* s, std::uint8_t* d, std::size_t n) {
    lumbyte_real64(s, d, static_cast<double>(n));
  }
  static int Window(const double* s, std::uint8_t* d, std::size_t n) {
    return lumbyte_real64_window(s, d, static_cast<double>(n), 0.05, 0.95);
  }
  static constexpr int kCurveSource = LUMBYTE_SOURCE_REAL64;
  static constexpr double kLow = 0.05, kHigh = 0.95;
  static int Curve(const double* s, std::uint8_t* d, std::size_t n, const lumbyte_curve* c) {
    return lumbyte_real64_curve(s, d, static_cast<double>(n), c);
  }
#if defined(LUMBYTE_BENCH_OPENCV)
  static constexpr int kCv = CV_64F;
  static constexpr double kScale = 255.0;
  static constexpr double kOffset = 0;
#endif
};
struct Uint16 {
  using Source = unsigned short;
  static constexpr auto kKernel = &lumbyte::KernelSet::uint16;
  static constexpr const char* kName = "uint16";
  static void Library(const unsigned short* s, std::uint8_t* d,
                      std::size_t n) {
    lumbyte_uint16(s, d, static_cast<double>(n));
  }
  // A 12-bit camera's range, with half-integer bounds (DICOM LINEAR_EXACT
  // c = 2047, w = 4095).
  static int Window(const unsigned short* s, std::uint8_t* d, std::size_t n) {
    return lumbyte_uint16_window(s, d, static_cast<double>(n), -0.5, 4094.5);
  }
  static constexpr int kCurveSource = LUMBYTE_SOURCE_UINT16;
  static constexpr double kLow = -0.5, kHigh = 4094.5;
  static int Curve(const unsigned short* s, std::uint8_t* d, std::size_t n, const lumbyte_curve* c) {
    return lumbyte_uint16_curve(s, d, static_cast<double>(n), c);
  }
#if defined(LUMBYTE_BENCH_OPENCV)
  static constexpr int kCv = CV_16U;
  static constexpr double kScale = 1.0 / 257.0;
  static constexpr double kOffset = 0;
#endif
};
struct Int16 {
  using Source = short;
  static constexpr auto kKernel = &lumbyte::KernelSet::int16;
  static constexpr const char* kName = "int16";
  static void Library(const short* s, std::uint8_t* d, std::size_t n) {
    lumbyte_int16(s, d, static_cast<double>(n));
  }
  // CT soft tissue.
  static int Window(const short* s, std::uint8_t* d, std::size_t n) {
    return lumbyte_int16_window(s, d, static_cast<double>(n), -160, 240);
  }
  static constexpr int kCurveSource = LUMBYTE_SOURCE_INT16;
  static constexpr double kLow = -160, kHigh = 240;
  static int Curve(const short* s, std::uint8_t* d, std::size_t n, const lumbyte_curve* c) {
    return lumbyte_int16_curve(s, d, static_cast<double>(n), c);
  }
#if defined(LUMBYTE_BENCH_OPENCV)
  static constexpr int kCv = CV_16S;
  static constexpr double kScale = 1.0 / 257.0;
  static constexpr double kOffset = 32768.0 / 257.0;
#endif
};
// binary16 bits, through the window of the real32 row.
struct Real16 {
  using Source = unsigned short;
  static constexpr auto kKernel = &lumbyte::KernelSet::real16;
  static constexpr const char* kName = "real16";
  static void Library(const unsigned short* s, std::uint8_t* d, std::size_t n) {
    lumbyte_real16(s, d, static_cast<double>(n));
  }
  static int Window(const unsigned short* s, std::uint8_t* d, std::size_t n) {
    return lumbyte_real16_window(s, d, static_cast<double>(n), 0.05, 0.95);
  }
  static constexpr int kCurveSource = LUMBYTE_SOURCE_REAL16;
  static constexpr double kLow = 0.05, kHigh = 0.95;
  static int Curve(const unsigned short* s, std::uint8_t* d, std::size_t n, const lumbyte_curve* c) {
    return lumbyte_real16_curve(s, d, static_cast<double>(n), c);
  }
#if defined(LUMBYTE_BENCH_OPENCV)
  static constexpr int kCv = CV_16F;
  static constexpr double kScale = 255.0;
  static constexpr double kOffset = 0;
#endif
};

template <typename K>
std::vector<typename K::Source> Source(std::size_t n) {
  using T = typename K::Source;
  std::vector<T> source(n);
  std::mt19937_64 rng(42);
  for (auto& x : source) {
    if constexpr (std::is_same<K, Real16>::value) {
      // binary16 values in [0, 1] (0x3C00 is 1), one in 16 negative
      x = static_cast<T>(rng() % 0x3C01 | (rng() % 16 == 0 ? 0x8000 : 0));
    } else if constexpr (std::is_floating_point<T>::value) {
      x = static_cast<T>(std::uniform_real_distribution<double>(-0.1, 1.1)(rng));
    } else {
      x = static_cast<T>(rng());
    }
  }
  return source;
}

using Call = std::function<void(const void*, std::uint8_t*, std::size_t)>;

// The variants of one conversion, by name.
template <typename K>
std::map<std::string, Call> Variants(bool one_thread) {
  using T = typename K::Source;
  const lumbyte::KernelSet& portable = Portable();
  const lumbyte::KernelSet& active = lumbyte::ActiveKernels();
  auto typed = [](auto f) {
    return [f](const void* s, std::uint8_t* d, std::size_t n) {
      f(static_cast<const T*>(s), d, n);
    };
  };
  std::map<std::string, Call> v;
  v["library"] = typed([](const T* s, std::uint8_t* d, std::size_t n) {
    K::Library(s, d, n);
  });
  v["window"] = typed([](const T* s, std::uint8_t* d, std::size_t n) {
    if (K::Window(s, d, n) != 0) std::abort();
  });
  v["scalar"] = typed([&portable](const T* s, std::uint8_t* d, std::size_t n) {
    InParallel(portable.*K::kKernel, s, d, n);
  });
  if (one_thread) {
    v["kernel"] = typed([&active](const T* s, std::uint8_t* d, std::size_t n) {
      (active.*K::kKernel)(s, d, n);
    });
  }
  v["limit"] = typed([](const T* s, std::uint8_t* d, std::size_t n) {
    InParallel<T>(Limit<T>, s, d, n);
  });
  // The curves at astropy's defaults through the type's window, each
  // prepared once (a curve is prepared per contrast change, not per call).
  static const std::pair<const char*, std::pair<int, double>> kCurves[] = {
      {"linear", {LUMBYTE_CURVE_LINEAR, 0}},   {"sqrt", {LUMBYTE_CURVE_POWER, 0.5}},
      {"log", {LUMBYTE_CURVE_LOG, 1000}},      {"asinh", {LUMBYTE_CURVE_ASINH, 0.1}},
      {"sinh", {LUMBYTE_CURVE_SINH, 1.0 / 3}}, {"powerdist", {LUMBYTE_CURVE_POWERDIST, 1000}}};
  for (const auto& c : kCurves) {
    auto curve = std::make_shared<lumbyte_curve>();
    if (lumbyte_curve_prepare(curve.get(), K::kCurveSource, K::kLow, K::kHigh, c.second.first,
                              c.second.second) != 0) {
      std::abort();
    }
    v[std::string("curve_") + c.first] = typed([curve](const T* s, std::uint8_t* d, std::size_t n) {
      if (K::Curve(s, d, n, curve.get()) != 0) std::abort();
    });
  }
#if defined(LUMBYTE_BENCH_OPENCV)
  v["opencv"] = typed([](const T* s, std::uint8_t* d, std::size_t n) {
    cv::Mat in(1, static_cast<int>(n), K::kCv, const_cast<T*>(s));
    cv::Mat dst(1, static_cast<int>(n), CV_8U, d);
    in.convertTo(dst, CV_8U, K::kScale, K::kOffset);
  });
#endif
  return v;
}

// One benchmark: `call` over n elements, in an arena of all threads or one.
template <typename K>
void Register(const std::string& variant, const Call& call, std::size_t n,
              bool one_thread) {
  using T = typename K::Source;
  const std::string name = std::string(K::kName) + "/" + variant + "/" +
                           (one_thread ? "1" : "all");
  benchmark::RegisterBenchmark(
      name.c_str(),
      [call, n, one_thread](benchmark::State& state) {
        const std::vector<T> source = Source<K>(n);
        std::vector<std::uint8_t> out(n, 0);
        tbb::task_arena arena(one_thread ? 1 : tbb::task_arena::automatic);
#if defined(LUMBYTE_BENCH_OPENCV)
        cv::setNumThreads(one_thread ? 1 : -1);
#endif
        arena.execute([&] {
          call(source.data(), out.data(), n);  // pages, caches, threads
          for (auto _ : state) {
            call(source.data(), out.data(), n);
            benchmark::ClobberMemory();
          }
        });
        state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                                static_cast<std::int64_t>(n * (sizeof(T) + 1)));
      })
      ->Arg(static_cast<std::int64_t>(n))
      ->UseRealTime();
}

template <typename K>
void RegisterAll() {
  for (std::size_t n : {std::size_t{4} << 10, std::size_t{32} << 10,
                        std::size_t{256} << 10, std::size_t{2} << 20,
                        std::size_t{16} << 20, std::size_t{64} << 20}) {
    for (const auto& v : Variants<K>(false)) {
      // The curves at the sizes their goals name.
      if (v.first.rfind("curve_", 0) == 0 && n != (std::size_t{64} << 20) &&
          n != (std::size_t{2} << 20)) {
        continue;
      }
      Register<K>(v.first, v.second, n, false);
    }
  }
  // One thread, in cache: the kernels' own cost.
  for (std::size_t n : {std::size_t{32} << 10, std::size_t{256} << 10}) {
    for (const auto& v : Variants<K>(true)) {
      if (v.first.rfind("curve_", 0) != 0) Register<K>(v.first, v.second, n, true);
    }
  }
  // Small calls: what TBB's scheduling costs per call (4 Ki elements on all
  // threads are in the sizes above).
  const auto all = Variants<K>(false), one = Variants<K>(true);
  for (std::size_t n : {std::size_t{1}, std::size_t{64}, std::size_t{4096}}) {
    if (n != 4096) Register<K>("library", all.at("library"), n, false);
    Register<K>("library", one.at("library"), n, true);
    Register<K>("kernel", one.at("kernel"), n, true);
    Register<K>("window", one.at("window"), n, true);
  }
}

// --- regions ----------------------------------------------------------------

#if defined(LUMBYTE_BENCH_X86) && (defined(__GNUC__) || defined(__clang__))
#  define LUMBYTE_BENCH_AVX2_TARGET __attribute__((target("avx2")))
#else
#  define LUMBYTE_BENCH_AVX2_TARGET
#endif

// Four bytes per element from its bits, with next to no arithmetic.
template <typename T>
LUMBYTE_BENCH_AVX2_TARGET void LimitColour(const T* s, std::uint8_t* d, std::size_t n) {
  using Bits = typename std::conditional<sizeof(T) == 2, std::uint16_t, std::uint32_t>::type;
  const auto* bits = reinterpret_cast<const Bits*>(s);
  auto* out = reinterpret_cast<std::uint32_t*>(d);
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint32_t{bits[i]} | 0xFF000000u;
}

// LimitColour on the library's frame: four destination bytes per element.
template <typename T>
void LimitColourInParallel(const T* s, std::uint8_t* d, std::size_t n) {
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n),
                    [=](const tbb::blocked_range<std::size_t>& r) {
                      LimitColour(s + r.begin(), d + 4 * r.begin(), r.size());
                    });
}

// Benchmarks `call` (on all threads) as "family/variant/all" over n elements,
// with `bytes` bytes of traffic per element.
void RegisterRegion(const std::string& family, const std::string& variant, std::size_t n,
                    std::size_t bytes, std::function<void()> prepare, std::function<void()> call) {
  const std::string name = family + "/" + variant + "/all";
  benchmark::RegisterBenchmark(name.c_str(),
                               [prepare, call, n, bytes](benchmark::State& state) {
                                 prepare();
                                 call();
                                 for (auto _ : state) {
                                   call();
                                   benchmark::ClobberMemory();
                                 }
                                 state.SetBytesProcessed(static_cast<std::int64_t>(
                                     state.iterations() * n * bytes));
                               })
      ->Arg(static_cast<std::int64_t>(n))
      ->UseRealTime();
}

// Buffers shared by the region rows, made on first use and kept.
struct RegionBuffers {
  std::vector<std::uint16_t> image;  // 16384 x 4096
  std::vector<std::uint8_t> out;     // big enough for every row
  std::vector<float> image32;        // 64 Mi
  std::vector<std::uint8_t> colours;
};
RegionBuffers& Buffers() {
  static RegionBuffers b;
  return b;
}

void RegisterRegions() {
  constexpr std::size_t kSide = 4096, kWide = 16384, kPadded = 4160;
  constexpr std::size_t kColour = std::size_t{64} << 20;
  RegionBuffers& b = Buffers();
  const auto image = [&b] {
    if (b.image.empty()) {
      b.image.resize(kWide * kSide);
      std::mt19937_64 rng(7);
      for (auto& x : b.image) x = static_cast<std::uint16_t>(rng());
    }
    if (b.out.size() < 4 * kColour) b.out.assign(4 * kColour, 0);
  };
  const auto image32 = [&b, image] {
    image();
    if (b.image32.empty()) {
      b.image32.resize(kColour);
      std::mt19937_64 rng(8);
      for (auto& x : b.image32) x = std::uniform_real_distribution<float>(-0.1f, 1.1f)(rng);
    }
    if (b.colours.empty()) {
      b.colours.resize(1024);
      for (std::size_t i = 0; i < 1024; ++i) b.colours[i] = static_cast<std::uint8_t>(i * 37);
    }
  };
  const auto region = [&b](int type, const void* source, std::size_t width, std::size_t height,
                           std::size_t source_row, std::size_t destination_row, bool colour) {
    lumbyte_layout l = {};
    l.source_type = type;
    l.rule = LUMBYTE_RULE_FIXED;
    l.width = static_cast<double>(width);
    l.height = static_cast<double>(height);
    l.source_row_stride = static_cast<std::int64_t>(source_row);
    l.source_step = 1;
    l.destination_row_stride = static_cast<std::int64_t>(destination_row);
    l.colors = colour ? b.colours.data() : nullptr;
    if (lumbyte_region(source, b.out.data(), &l) != 0) std::abort();
  };
  const std::size_t n = kSide * kSide;
  RegisterRegion("region", "flat", n, 3, image,
                 [&b, n] { lumbyte_uint16(b.image.data(), b.out.data(), static_cast<double>(n)); });
  RegisterRegion("region", "strided", n, 3, image, [&b, region] {
    region(LUMBYTE_SOURCE_UINT16, b.image.data(), kSide, kSide, 2 * kWide, kSide, false);
  });
  RegisterRegion("region", "padded", n, 3, image, [&b, region] {
    region(LUMBYTE_SOURCE_UINT16, b.image.data(), kSide, kSide, 2 * kWide, kPadded, false);
  });
  // 64 Mi elements as 8192 rows of 8192.
  constexpr std::size_t kRow = 8192;
  RegisterRegion("colour16", "region", kColour, 6, image32, [&b, region] {
    region(LUMBYTE_SOURCE_UINT16, b.image.data(), kRow, kRow, 2 * kRow, 4 * kRow, true);
  });
  RegisterRegion("colour16", "limit", kColour, 6, image32, [&b] {
    LimitColourInParallel(b.image.data(), b.out.data(), kColour);
  });
  RegisterRegion("colour32", "region", kColour, 8, image32, [&b, region] {
    region(LUMBYTE_SOURCE_REAL32, b.image32.data(), kRow, kRow, 4 * kRow, 4 * kRow, true);
  });
  RegisterRegion("colour32", "limit", kColour, 8, image32, [&b] {
    LimitColourInParallel(b.image32.data(), b.out.data(), kColour);
  });
}

// Prints as the console reporter does, keeps the medians, and ends with
// the ratios to the library and the goals.
class Summary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name][std::stoll(run.run_name.args)] =
            run.GetAdjustedRealTime();
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nmedian time of each variant over the library's (above 1: "
                "the library is faster); kernels %s, %d threads\n",
                lumbyte::ActiveKernels().name,
                tbb::this_task_arena::max_concurrency());
    for (const auto& family : medians_) {
      const std::string& name = family.first;  // type/variant/threads
      const std::size_t a = name.find('/'), b = name.rfind('/');
      const std::string type = name.substr(0, a);
      const std::string variant = name.substr(a + 1, b - a - 1);
      const std::string threads = name.substr(b + 1);
      if (variant == "library") continue;
      for (const auto& size : family.second) {
        const double lib = Library(type, threads, size.first);
        if (lib <= 0) continue;
        std::printf("  %-7s n=%-9lld %-3s %-7s %8.3gx\n", type.c_str(),
                    size.first, threads.c_str(), variant.c_str(),
                    size.second / lib);
      }
    }
    std::printf("\ngoals:\n");
    for (const char* type : {"real32", "real64", "uint16", "int16", "real16"}) {
      const bool is_float = std::string(type) != "uint16";
      Goal(type, "limit", "all", 64LL << 20, 0.95);
      Goal(type, "limit", "all", 2LL << 20, 0.95);
      Goal(type, "opencv", "all", 64LL << 20, 3.0);
      Goal(type, "opencv", "1", 32LL << 10, is_float ? 1.0 : 1.5);
      // (binary16's one-thread goal is real32's speed, below.)
      if (is_float && std::string(type) != "real16") {
        Goal(type, "limit", "1", 32LL << 10, 0.95);
        Goal(type, "limit", "1", 256LL << 10, 0.95);
      }
      if (std::string(type) == "real32") {
        Goal(type, "opencv", "1", 256LL << 10, 1.0);
      }
    }
    // The windows: memory speed with all threads; at least half their fixed
    // counterparts' speed on one thread in cache (int16: of uint16's); and
    // what a call's set-up costs, in small calls.
    std::printf("\nwindows (speed of the first over the second):\n");
    // binary16: its elements per second against real32's, one thread in
    // cache (the same work on half the bytes).
    Against("real16", "library", "real32", "library", "1", 256LL << 10, 1.0);
    for (const char* type : {"real32", "real64", "uint16", "int16", "real16"}) {
      const std::string fixed = std::string(type) == "int16" ? "uint16" : type;
      Against(type, "window", type, "limit", "all", 64LL << 20, 0.95);
      Against(type, "window", fixed, "library", "1", 256LL << 10, 0.5);
      Against(type, "window", type, "library", "1", 4LL << 10, 0);
      Against(type, "window", type, "library", "all", 4LL << 10, 0);
    }
    // The curves: of the same-traffic limit, all threads, 64 Mi elements.
    std::printf("\ncurves (speed over the same-traffic limit):\n");
    for (const char* type : {"real32", "real64", "uint16", "int16", "real16"}) {
      const bool wide = std::string(type) == "real32" || std::string(type) == "real64";
      for (const char* curve : {"curve_linear", "curve_sqrt", "curve_log", "curve_asinh",
                                "curve_sinh", "curve_powerdist"}) {
        Against(type, curve, type, "limit", "all", 64LL << 20, wide ? 0.6 : 0.8);
      }
    }
    std::printf("\nregions (speed of the first over the second):\n");
    Against("region", "strided", "region", "flat", "all", 16LL << 20, 0.9);
    Against("region", "padded", "region", "flat", "all", 16LL << 20, 0.9);
    Against("colour16", "region", "colour16", "limit", "all", 64LL << 20, 0.8);
    Against("colour32", "region", "colour32", "limit", "all", 64LL << 20, 0.8);
  }

 private:
  double Library(const std::string& type, const std::string& threads,
                 long long n) const {
    const auto f = medians_.find(type + "/library/" + threads);
    if (f == medians_.end()) return 0;
    const auto s = f->second.find(n);
    return s == f->second.end() ? 0 : s->second;
  }
  void Goal(const std::string& type, const std::string& variant,
            const std::string& threads, long long n, double want) {
    const auto f = medians_.find(type + "/" + variant + "/" + threads);
    const double lib = Library(type, threads, n);
    if (f == medians_.end() || f->second.count(n) == 0 || lib <= 0) return;
    const double ratio = f->second.at(n) / lib;
    std::printf("  %-7s n=%-9lld %-3s x %-7s %6.2f  (goal %.2f)  %s\n",
                type.c_str(), n, threads.c_str(), variant.c_str(),
                ratio, want, ratio >= want ? "met" : "short");
  }

  // Speed of a/variant_a over b/variant_b: the ratio of their median times,
  // with the goal when there is one.
  void Against(const std::string& a, const std::string& variant_a, const std::string& b,
               const std::string& variant_b, const std::string& threads, long long n,
               double want) {
    const auto fa = medians_.find(a + "/" + variant_a + "/" + threads);
    const auto fb = medians_.find(b + "/" + variant_b + "/" + threads);
    if (fa == medians_.end() || fb == medians_.end() || fa->second.count(n) == 0 ||
        fb->second.count(n) == 0) {
      return;
    }
    const double ratio = fb->second.at(n) / fa->second.at(n);
    std::printf("  %-7s n=%-9lld %-3s %s/%s over %s/%s %6.2f", a.c_str(), n, threads.c_str(),
                a.c_str(), variant_a.c_str(), b.c_str(), variant_b.c_str(), ratio);
    if (want > 0) std::printf("  (goal %.2f)  %s", want, ratio >= want ? "met" : "short");
    std::printf("\n");
  }

  // "type/variant/threads" -> elements -> median seconds
  std::map<std::string, std::map<long long, double>> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  // Defaults first, so that flags given on the command line override them.
  bool quick = false;
  std::vector<char*> args = {argv[0]};
  std::string repetitions = "--benchmark_repetitions=9";
  std::string min_time = "--benchmark_min_time=0.05";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  for (int i = 1; i < argc; ++i) quick |= std::strcmp(argv[i], "--quick") == 0;
  if (quick) {
    repetitions = "--benchmark_repetitions=3";
    min_time = "--benchmark_min_time=0.01";
  }
  for (std::string* flag : {&repetitions, &min_time, &interleave, &aggregates}) {
    args.push_back(&(*flag)[0]);
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") != 0) args.push_back(argv[i]);
  }
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  RegisterAll<Real32>();
  RegisterAll<Real64>();
  RegisterAll<Uint16>();
  RegisterAll<Int16>();
  RegisterAll<Real16>();
  RegisterRegions();
  Summary summary;
  benchmark::RunSpecifiedBenchmarks(&summary);
  benchmark::Shutdown();
  return 0;
}
