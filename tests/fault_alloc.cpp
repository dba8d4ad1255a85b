// SPDX-License-Identifier: Apache-2.0
// Fault injection: stands in front of the TBB run-time's task allocator,
// tbb::detail::r1::allocate (both overloads), and throws std::bad_alloc once
// a set number of allocations has gone through.
#include "fault_alloc.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include <oneapi/tbb/detail/_small_object_pool.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

namespace {

using tbb::detail::d1::execution_data;
using tbb::detail::d1::small_object_pool;
using AllocateFn = void* (*)(small_object_pool*&, std::size_t);
using AllocateEdFn = void* (*)(small_object_pool*&, std::size_t,
                               const execution_data&);

// The Itanium-ABI names; std::size_t is unsigned long (m) on LP64 systems
// and unsigned long long (y) on 64-bit Windows.
#if defined(_WIN64)
#  define FAULT_ALLOC_SIZE_T "y"
#else
#  define FAULT_ALLOC_SIZE_T "m"
#endif
constexpr const char kAllocate[] =
    "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolE" FAULT_ALLOC_SIZE_T;
constexpr const char kAllocateEd[] =
    "_ZN3tbb6detail2r18allocateERPNS0_2d117small_object_poolE" FAULT_ALLOC_SIZE_T
    "RKNS2_14execution_dataE";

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

AllocateFn next_allocate = nullptr;
AllocateEdFn next_allocate_ed = nullptr;

void* Allocate(small_object_pool*& pool, std::size_t bytes) {
  MaybeFail();
  return next_allocate(pool, bytes);
}

void* AllocateEd(small_object_pool*& pool, std::size_t bytes,
                 const execution_data& ed) {
  MaybeFail();
  return next_allocate_ed(pool, bytes, ed);
}

#if defined(_WIN32)
// Points the module's import-table entry for `name` at `replacement`.
bool PatchImport(HMODULE module, const char* name, void* replacement,
                 void** original) {
  auto* base = reinterpret_cast<unsigned char*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (dir.VirtualAddress == 0) return false;
  for (auto* imp = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress);
       imp->Name != 0; ++imp) {
    if (imp->OriginalFirstThunk == 0) continue;
    auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + imp->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(
          base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(by_name->Name), name) != 0) {
        continue;
      }
      DWORD old;
      if (!VirtualProtect(&slots->u1.Function, sizeof(void*), PAGE_READWRITE, &old)) {
        return false;
      }
      *original = reinterpret_cast<void*>(slots->u1.Function);
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slots->u1.Function, sizeof(void*), old, &old);
      return true;
    }
  }
  return false;
}
#endif

}  // namespace

bool fault_alloc_install(void* library_handle) {
#if defined(_WIN32)
  static bool installed = false;  // a second patch would point at itself
  if (installed) return true;
  void* a = nullptr;
  void* b = nullptr;
  HMODULE module = static_cast<HMODULE>(library_handle);
  if (!PatchImport(module, kAllocate, reinterpret_cast<void*>(&Allocate), &a) ||
      !PatchImport(module, kAllocateEd, reinterpret_cast<void*>(&AllocateEd), &b)) {
    return false;
  }
  next_allocate = reinterpret_cast<AllocateFn>(a);
  next_allocate_ed = reinterpret_cast<AllocateEdFn>(b);
  installed = true;
  return true;
#else
  // Global symbol lookup, which is how the library's references bind, must
  // find the definitions below ahead of TBB's.
  (void)library_handle;
  return dlsym(RTLD_DEFAULT, kAllocate) != reinterpret_cast<void*>(next_allocate) &&
         dlsym(RTLD_DEFAULT, kAllocateEd) != reinterpret_cast<void*>(next_allocate_ed);
#endif
}

void fault_alloc_arm(long allocations_before_failure) {
  thrown.store(0);
  remaining.store(allocations_before_failure);
}

long fault_alloc_thrown() { return thrown.load(); }

#if !defined(_WIN32)
// Linked into the test program ahead of TBB, these are the definitions the
// dynamic linker binds the library's calls to.
namespace tbb {
namespace detail {
namespace r1 {

void* allocate(d1::small_object_pool*& pool, std::size_t bytes,
               const d1::execution_data& ed) {
  return AllocateEd(pool, bytes, ed);
}

void* allocate(d1::small_object_pool*& pool, std::size_t bytes) {
  return Allocate(pool, bytes);
}

}  // namespace r1
}  // namespace detail
}  // namespace tbb

namespace {
// Found once, before main: the real allocator is the next definition after
// this one.
[[maybe_unused]] const bool found_next = [] {
  next_allocate = reinterpret_cast<AllocateFn>(dlsym(RTLD_NEXT, kAllocate));
  next_allocate_ed = reinterpret_cast<AllocateEdFn>(dlsym(RTLD_NEXT, kAllocateEd));
  if (next_allocate == nullptr || next_allocate_ed == nullptr) std::abort();
  return true;
}();
}  // namespace
#endif
