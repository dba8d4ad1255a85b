// Loads the shared library by file name and resolves the exports by name,
// exactly as a host program does.
#ifndef LUMBYTE_TESTS_HOST_LIBRARY_H_
#define LUMBYTE_TESTS_HOST_LIBRARY_H_

#include <cstdint>
#include <cstdlib>
#include <cstdio>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#ifndef LUMBYTE_LIBRARY_FILE
#  error "LUMBYTE_LIBRARY_FILE must name the library file to load"
#endif

namespace lumbyte_test {

using Real32Fn = void (*)(const float*, std::uint8_t*, double);
using Real64Fn = void (*)(const double*, std::uint8_t*, double);
using Uint16Fn = void (*)(const std::uint16_t*, std::uint8_t*, double);

class HostLibrary {
 public:
  explicit HostLibrary(const char* file) {
#if defined(_WIN32)
    handle_ = LoadLibraryA(file);
#else
    handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
#endif
    if (handle_ == nullptr) Die("cannot load", file);
  }
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  // The address the name resolves to, or null when it is not exported.
  void* Find(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
    return dlsym(handle_, name);
#endif
  }

  void* native_handle() const { return reinterpret_cast<void*>(handle_); }

  template <typename F>
  F Function(const char* name) const {
    void* address = Find(name);
    if (address == nullptr) Die("missing export", name);
    return reinterpret_cast<F>(address);
  }

 private:
  [[noreturn]] static void Die(const char* what, const char* name) {
    std::fprintf(stderr, "%s: %s\n", what, name);
    std::abort();
  }

#if defined(_WIN32)
  HMODULE handle_;
#else
  void* handle_;
#endif
};

// The library under test, loaded once per test program and never unloaded.
inline const HostLibrary& Library() {
  static const HostLibrary* library = new HostLibrary(LUMBYTE_LIBRARY_FILE);
  return *library;
}

struct Exports {
  Real32Fn real32;
  Real64Fn real64;
  Uint16Fn uint16;
};

inline const Exports& LoadedExports() {
  static const Exports exports = {
      Library().Function<Real32Fn>("lumbyte_real32"),
      Library().Function<Real64Fn>("lumbyte_real64"),
      Library().Function<Uint16Fn>("lumbyte_uint16"),
  };
  return exports;
}

}  // namespace lumbyte_test

#endif  // LUMBYTE_TESTS_HOST_LIBRARY_H_
