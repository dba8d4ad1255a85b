// SPDX-License-Identifier: Apache-2.0
// Loads the shared library by file name and resolves the exports by name,
// exactly as a host program does.
#ifndef LUMBYTE_TESTS_HOST_LIBRARY_H_
#define LUMBYTE_TESTS_HOST_LIBRARY_H_

#include <cstdio>
#include <cstdlib>

#include "c_host.h"

#ifndef LUMBYTE_LIBRARY_FILE
#  error "LUMBYTE_LIBRARY_FILE must name the library file to load"
#endif

namespace lumbyte_test {

// Opens one shared library and turns its export names into typed function pointers for the tests.
// The first call to LoadedExports gets the process-wide handle from Library, resolves the names
// and keeps the filled table; later calls return that same table. A library that cannot be opened,
// or a conversion that does not resolve, aborts the program, so users of the table need no null
// checks.
class HostLibrary {
 public:
  // Die does not return, so a constructed object has a non-null handle.
  explicit HostLibrary(const char* file) : handle_(open_library(file)) {
    if (handle_ == nullptr) Die("cannot load", file);
  }
  HostLibrary(const HostLibrary&) = delete;
  HostLibrary& operator=(const HostLibrary&) = delete;

  // The address the name resolves to, or null when it is not exported.
  void* Find(const char* name) const { return find_export(handle_, name); }

  void* native_handle() const { return handle_; }

 private:
  [[noreturn]] static void Die(const char* what, const char* name) {
    std::fprintf(stderr, "%s: %s\n", what, name);
    std::abort();
  }

  void* handle_;
};

// The library under test, loaded once per test program and never unloaded.
inline const HostLibrary& Library() {
  // A local static is initialised once even when threads race here. The object is never deleted,
  // so the reference stays usable while other statics are destroyed at exit.
  static const HostLibrary* library = new HostLibrary(LUMBYTE_LIBRARY_FILE);
  return *library;
}

// The conversions, typed by the header's declarations.
struct Exports {
  // decltype does not evaluate its operand, so these fields take only the functions' types and
  // create no link-time reference to the library.
  decltype(&lumbyte_real32) real32;
  decltype(&lumbyte_real64) real64;
  decltype(&lumbyte_uint16) uint16;
  decltype(&lumbyte_int16) int16;
  decltype(&lumbyte_real16) real16;
  decltype(&lumbyte_real32_window) real32_window;
  decltype(&lumbyte_real64_window) real64_window;
  decltype(&lumbyte_uint16_window) uint16_window;
  decltype(&lumbyte_int16_window) int16_window;
  decltype(&lumbyte_real16_window) real16_window;
  decltype(&lumbyte_curve_prepare) curve_prepare;
  decltype(&lumbyte_real32_curve) real32_curve;
  decltype(&lumbyte_real64_curve) real64_curve;
  decltype(&lumbyte_uint16_curve) uint16_curve;
  decltype(&lumbyte_int16_curve) int16_curve;
  decltype(&lumbyte_real16_curve) real16_curve;
  decltype(&lumbyte_region) region;
};

inline const Exports& LoadedExports() {
  static const Exports exports = [] {
    void* const lib = Library().native_handle();
    // The entries are matched to the fields by position, so both lists must keep one order.
    // Swapping two entries of the same signature would compile and call the wrong conversion.
    const Exports e = {FIND_EXPORT(lib, lumbyte_real32),        FIND_EXPORT(lib, lumbyte_real64),
                       FIND_EXPORT(lib, lumbyte_uint16),        FIND_EXPORT(lib, lumbyte_int16),
                       FIND_EXPORT(lib, lumbyte_real16),
                       FIND_EXPORT(lib, lumbyte_real32_window), FIND_EXPORT(lib, lumbyte_real64_window),
                       FIND_EXPORT(lib, lumbyte_uint16_window), FIND_EXPORT(lib, lumbyte_int16_window),
                       FIND_EXPORT(lib, lumbyte_real16_window),
                       FIND_EXPORT(lib, lumbyte_curve_prepare), FIND_EXPORT(lib, lumbyte_real32_curve),
                       FIND_EXPORT(lib, lumbyte_real64_curve),  FIND_EXPORT(lib, lumbyte_uint16_curve),
                       FIND_EXPORT(lib, lumbyte_int16_curve),   FIND_EXPORT(lib, lumbyte_real16_curve),
                       FIND_EXPORT(lib, lumbyte_region)};
    // A field with no initialiser above would be null, and is caught only if it is also tested
    // here.
    if (!e.real32 || !e.real64 || !e.uint16 || !e.int16 || !e.real16 || !e.real32_window ||
        !e.real64_window || !e.uint16_window || !e.int16_window || !e.real16_window ||
        !e.curve_prepare || !e.real32_curve || !e.real64_curve || !e.uint16_curve ||
        !e.int16_curve || !e.real16_curve || !e.region) {
      std::fprintf(stderr, "missing export: a conversion is not exported\n");
      std::abort();
    }
    return e;
  }();
  return exports;
}

}  // namespace lumbyte_test

#endif  // LUMBYTE_TESTS_HOST_LIBRARY_H_
