/* SPDX-License-Identifier: Apache-2.0 */
/* A plugin host: loads the library, converts in parallel (fixed and
 * windowed), unloads it, many times over in one process, then exits. It links neither TBB nor the
 * library, so unloading the library would take TBB's last reference with it
 * while TBB's workers still run; the library must stay resident instead.
 *
 *   lumbyte_unload_host [library-file]
 */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_host.h"

#define N ((size_t)4 << 20)
#define ROUNDS 25

/* Values with exact results, repeated over the buffer. */
static const float kIn[] = {0.0f, 0.5f, 1.0f, -1.0f, 0.25f, 2.0f, 0.125f, 0.75f};
static const uint16_t kHalves[] = {0x0000, 0x3800, 0x3C00, 0xBC00, 0x3400, 0x4000, 0x3000, 0x3A00};
static const uint8_t kOut[] = {0, 128, 255, 0, 64, 255, 32, 191};

#if defined(_WIN32)
static int still_loaded(const char *file) {
  const char *base = strrchr(file, '\\');
  const char *slash = strrchr(file, '/');
  if (slash > base) base = slash;
  return GetModuleHandleA(base ? base + 1 : file) != NULL;
}
#else
static int still_loaded(const char *file) {
  void *again = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (again != NULL) dlclose(again);
  return again != NULL;
}
#endif

int main(int argc, char **argv) {
  const char *file = argc > 1 ? argv[1] : LUMBYTE_LIBRARY_FILE;
  float *in = malloc(N * sizeof *in);
  uint16_t *in16 = malloc(N * sizeof *in16); /* the same values as binary16 */
  uint8_t *out = malloc(N);
  size_t i;
  int round;
  if (in == NULL || in16 == NULL || out == NULL) return 2;
  for (i = 0; i < N; ++i) {
    in[i] = kIn[i % 8];
    in16[i] = kHalves[i % 8];
  }

  for (round = 0; round < ROUNDS; ++round) {
    void *lib = open_library(file);
    __typeof__(&lumbyte_real32) real32;
    __typeof__(&lumbyte_real32_window) real32_window;
    __typeof__(&lumbyte_real16) real16;
    __typeof__(&lumbyte_real16_window) real16_window;
    int way;
    if (lib == NULL) {
      fprintf(stderr, "round %d: cannot load %s\n", round, file);
      return 1;
    }
    real32 = FIND_EXPORT(lib, lumbyte_real32);
    real32_window = FIND_EXPORT(lib, lumbyte_real32_window);
    real16 = FIND_EXPORT(lib, lumbyte_real16);
    real16_window = FIND_EXPORT(lib, lumbyte_real16_window);
    if (real32 == NULL || real32_window == NULL || real16 == NULL || real16_window == NULL) {
      fprintf(stderr, "round %d: a conversion is not exported\n", round);
      return 1;
    }
    /* float32 and float16, fixed, then through the default window, which
     * gives the same bytes. */
    for (way = 0; way < 4; ++way) {
      static const char *const kWays[] = {"", " (window)", " (float16)", " (float16 window)"};
      int status = 0;
      memset(out, 0x5A, N);
      if (way == 0) real32(in, out, (double)N);
      if (way == 1) status = real32_window(in, out, (double)N, 0.0, 1.0);
      if (way == 2) real16(in16, out, (double)N);
      if (way == 3) status = real16_window(in16, out, (double)N, 0.0, 1.0);
      if (status != 0) {
        fprintf(stderr, "round %d: the window (0, 1) was refused%s\n", round, kWays[way]);
        return 1;
      }
      for (i = 0; i < N; ++i) {
        if (out[i] != kOut[i % 8]) {
          fprintf(stderr, "round %d: byte %zu is %u, want %u%s\n", round, i,
                  out[i], kOut[i % 8], kWays[way]);
          return 1;
        }
      }
    }
    if (close_library(lib) != 0) {
      fprintf(stderr, "round %d: unloading failed\n", round);
      return 1;
    }
    if (!still_loaded(file)) {
      fprintf(stderr, "round %d: the library was unmapped\n", round);
      return 1;
    }
  }
  free(in);
  free(in16);
  free(out);
  printf("unload: %d rounds of load, parallel conversion, unload: ok\n", ROUNDS);
  return 0;
}
