// SPDX-License-Identifier: Apache-2.0
// A buffer placed flush against an inaccessible page, so that any read or
// write one byte past its end (or before its start) faults at once.
#ifndef LUMBYTE_TESTS_GUARDED_BUFFER_H_
#define LUMBYTE_TESTS_GUARDED_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sys/mman.h>
#  include <unistd.h>
#endif

namespace lumbyte_test {

enum class Flush { kEnd, kStart };

template <typename T>
class GuardedBuffer {
 public:
  // `misalign` bytes are left between the buffer and the guard, which
  // keeps the buffer aligned only to alignof(T) when it is not 0.
  GuardedBuffer(std::size_t count, Flush flush, std::size_t misalign = 0)
      : count_(count) {
    const std::size_t page = PageSize();
    const std::size_t bytes = count * sizeof(T) + misalign;
    data_pages_ = (bytes + page - 1) / page + 1;
    total_ = (data_pages_ + 2) * page;
    base_ = static_cast<std::uint8_t*>(Map(total_));
    Protect(base_, page);
    Protect(base_ + (data_pages_ + 1) * page, page);
    std::uint8_t* first = base_ + page;
    std::uint8_t* last = base_ + (data_pages_ + 1) * page;
    data_ = reinterpret_cast<T*>(flush == Flush::kEnd
                                     ? last - bytes
                                     : first + misalign);
  }
  ~GuardedBuffer() { Unmap(base_, total_); }
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  T* data() { return data_; }
  std::size_t size() const { return count_; }
  T& operator[](std::size_t i) { return data_[i]; }

 private:
  static std::size_t PageSize() {
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    return info.dwPageSize;
#else
    return static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
  }
  static void* Map(std::size_t bytes) {
#if defined(_WIN32)
    void* p = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT,
                           PAGE_READWRITE);
#else
    void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) p = nullptr;
#endif
    if (p == nullptr) {
      std::fprintf(stderr, "cannot map %zu bytes\n", bytes);
      std::abort();
    }
    return p;
  }
  static void Protect(void* p, std::size_t bytes) {
#if defined(_WIN32)
    DWORD old;
    if (!VirtualProtect(p, bytes, PAGE_NOACCESS, &old)) std::abort();
#else
    if (mprotect(p, bytes, PROT_NONE) != 0) std::abort();
#endif
  }
  static void Unmap(void* p, std::size_t bytes) {
#if defined(_WIN32)
    (void)bytes;
    VirtualFree(p, 0, MEM_RELEASE);
#else
    munmap(p, bytes);
#endif
  }

  std::size_t count_;
  std::size_t data_pages_ = 0;
  std::size_t total_ = 0;
  std::uint8_t* base_ = nullptr;
  T* data_ = nullptr;
};

}  // namespace lumbyte_test

#endif  // LUMBYTE_TESTS_GUARDED_BUFFER_H_
