/* SPDX-License-Identifier: Apache-2.0 */
/* A host that converts from its exit handlers, as a host's "write the last
 * frame" step does. One handler is registered before the library is loaded,
 * so it runs after TBB's own teardown at exit; it must still get every byte
 * right, and the process must exit cleanly. Another is registered after the
 * library is loaded and runs while TBB is still there: it must get every
 * byte right too, and (on Linux, when the machine has more than one core)
 * it must still have converted in parallel.
 *
 *   lumbyte_exit_host cold|warm [library-file]
 *
 * cold: no conversion before exit; warm: a parallel conversion in main first.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_host.h"

#if defined(__linux__)
#  include <unistd.h>
#endif

#define N ((size_t)4 << 20)

/* Values with exact results, repeated over the buffer. */
static const float kIn[] = {0.0f, 0.5f, 1.0f, -1.0f, 0.25f, 2.0f, 0.125f, 0.75f};
static const uint16_t kHalves[] = {0x0000, 0x3800, 0x3C00, 0xBC00, 0x3400, 0x4000, 0x3000, 0x3A00};
static const uint8_t kOut[] = {0, 128, 255, 0, 64, 255, 32, 191};

static __typeof__(&lumbyte_real32) real32;
static __typeof__(&lumbyte_real32_window) real32_window;
static __typeof__(&lumbyte_real16) real16;
static __typeof__(&lumbyte_real16_window) real16_window;
static float in[N];
static uint16_t in16[N]; /* the same values as binary16 */
static uint8_t out[N];

/* float32 and float16, fixed, then through the default window, which
 * gives the same bytes. */
static void convert_and_check(const char *who) {
  static const char *const kWays[] = {"", " (window)", " (float16)", " (float16 window)"};
  size_t i;
  int way;
  for (way = 0; way < 4; ++way) {
    memset(out, 0x5A, N);
    if (way == 0) real32(in, out, (double)N);
    if (way == 1 && real32_window(in, out, (double)N, 0.0, 1.0) != 0) memset(out, 0x5A, N);
    if (way == 2) real16(in16, out, (double)N);
    if (way == 3 && real16_window(in16, out, (double)N, 0.0, 1.0) != 0) memset(out, 0x5A, N);
    for (i = 0; i < N; ++i) {
      if (out[i] != kOut[i % 8]) {
        fprintf(stderr, "%s: byte %zu is %u, want %u%s\n", who, i, out[i], kOut[i % 8],
                kWays[way]);
        fflush(stderr);
        _Exit(1);
      }
    }
  }
}

/* Registered before the library is loaded: runs after TBB's teardown. */
static void early_handler(void) {
  convert_and_check("early exit handler");
  printf("exit: the early handler converted every byte\n");
  fflush(stdout);
}

/* Registered after the library is loaded: runs before TBB's teardown. */
static void late_handler(void) {
  convert_and_check("late exit handler");
#if defined(__linux__)
  /* In a cold run this is the first conversion: workers exist only if it
   * entered the thread pool. */
  if (sysconf(_SC_NPROCESSORS_ONLN) > 1 && threads_of_this_process() < 2) {
    fprintf(stderr, "late exit handler: no worker threads; it did not convert in parallel\n");
    fflush(stderr);
    _Exit(1);
  }
#endif
  printf("exit: the late handler converted every byte\n");
  fflush(stdout);
}

int main(int argc, char **argv) {
  const char *mode = argc > 1 ? argv[1] : "cold";
  const char *file = argc > 2 ? argv[2] : LUMBYTE_LIBRARY_FILE;
  void *lib;
  size_t i;
  if (strcmp(mode, "cold") != 0 && strcmp(mode, "warm") != 0) {
    fprintf(stderr, "usage: lumbyte_exit_host cold|warm [library-file]\n");
    return 2;
  }
  for (i = 0; i < N; ++i) {
    in[i] = kIn[i % 8];
    in16[i] = kHalves[i % 8];
  }
  if (atexit(early_handler) != 0) return 2;

  lib = open_library(file);
  if (lib == NULL) {
    fprintf(stderr, "cannot load %s\n", file);
    return 2;
  }
  real32 = FIND_EXPORT(lib, lumbyte_real32);
  real32_window = FIND_EXPORT(lib, lumbyte_real32_window);
  real16 = FIND_EXPORT(lib, lumbyte_real16);
  real16_window = FIND_EXPORT(lib, lumbyte_real16_window);
  if (real32 == NULL || real32_window == NULL || real16 == NULL || real16_window == NULL) return 2;
  if (atexit(late_handler) != 0) return 2;

  if (strcmp(mode, "warm") == 0) convert_and_check("main");
  return 0;
}
