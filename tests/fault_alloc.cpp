// Fault injection: stands in front of the TBB run-time's task allocator and
// throws std::bad_alloc once a set number of allocations has gone through.
// Linked into the test program ahead of TBB, so that the library's calls bind
// here first.
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include <oneapi/tbb/detail/_small_object_pool.h>

#include "fault_alloc.h"

namespace {

std::atomic<long> remaining{-1};  // allocations left before failing; -1: off
std::atomic<long> thrown{0};

void MaybeFail() {
  long left = remaining.load();
  while (left >= 0) {
    if (left == 0) {
      thrown.fetch_add(1);
      throw std::bad_alloc();
    }
    if (remaining.compare_exchange_weak(left, left - 1)) return;
  }
}

template <typename F>
F Next(const char* mangled) {
  void* f = dlsym(RTLD_NEXT, mangled);
  if (f == nullptr) std::abort();
  return reinterpret_cast<F>(f);
}

}  // namespace

void fault_alloc_arm(long allocations_before_failure) {
  thrown.store(0);
  remaining.store(allocations_before_failure);
}

long fault_alloc_thrown() { return thrown.load(); }

namespace tbb {
namespace detail {
namespace r1 {

void* allocate(d1::small_object_pool*& pool, std::size_t bytes,
               const d1::execution_data& ed) {
  using Fn = void* (*)(d1::small_object_pool*&, std::size_t,
                       const d1::execution_data&);
  static const Fn next = Next<Fn>(
      "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEmRKNS2_14execution_dataE");
  MaybeFail();
  return next(pool, bytes, ed);
}

void* allocate(d1::small_object_pool*& pool, std::size_t bytes) {
  using Fn = void* (*)(d1::small_object_pool*&, std::size_t);
  static const Fn next =
      Next<Fn>("_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolEm");
  MaybeFail();
  return next(pool, bytes);
}

}  // namespace r1
}  // namespace detail
}  // namespace tbb
