/* SPDX-License-Identifier: Apache-2.0 */
/* Loading the library by file name and finding its exports by name, as a
 * plain C host does on Windows and on POSIX systems. The exports take their
 * types from the header's own declarations, so that a changed signature
 * fails to compile here instead of being called through a stale type. */
#ifndef LUMBYTE_TESTS_C_HOST_H
#define LUMBYTE_TESTS_C_HOST_H

#include "libktlumbyte.h"

#if defined(_WIN32)
#  include <windows.h>
static inline void *open_library(const char *file) { return (void *)LoadLibraryA(file); }
static inline void *find_export(void *lib, const char *name) {
  return (void *)GetProcAddress((HMODULE)lib, name);
}
static inline int close_library(void *lib) { return FreeLibrary((HMODULE)lib) ? 0 : 1; }
#else
#  include <dlfcn.h>
static inline void *open_library(const char *file) { return dlopen(file, RTLD_NOW | RTLD_LOCAL); }
static inline void *find_export(void *lib, const char *name) { return dlsym(lib, name); }
static inline int close_library(void *lib) { return dlclose(lib); }
#endif

#if defined(__linux__)
#  include <dirent.h>
/* The threads of this process now: the host's own and TBB's workers. */
static inline unsigned threads_of_this_process(void) {
  unsigned count = 0;
  struct dirent *entry;
  DIR *dir = opendir("/proc/self/task");
  if (dir == NULL) return 0;
  while ((entry = readdir(dir)) != NULL) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}
#endif

/* The export `name` of `lib` as a pointer of the declared type, or null. */
#ifdef __cplusplus
#  define FIND_EXPORT(lib, name) reinterpret_cast<decltype(&name)>(find_export((lib), #name))
#else
#  define FIND_EXPORT(lib, name) ((__typeof__(&name))find_export((lib), #name))
#endif

#endif /* LUMBYTE_TESTS_C_HOST_H */
