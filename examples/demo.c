/* SPDX-License-Identifier: Apache-2.0 */
/*
 * A small host program: loads libktlumbyte by file name, resolves the three
 * conversions by name, turns a 16-bit gradient and a float32 image into
 * 8-bit PGM files, and prints a few values and the throughput of each type.
 *
 *   lumbyte_demo [library-file [output-directory]]
 */
#define _POSIX_C_SOURCE 200809L
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <dlfcn.h>
#endif

#ifndef LUMBYTE_LIBRARY_FILE
#  define LUMBYTE_LIBRARY_FILE "libktlumbyte.so"
#endif

/* Exercises the library as a host without link-time binding would: it loads the file, looks up
   each function, and calls it through a pointer of one of these types, which must match the
   header's signatures because the lookup checks nothing. One output buffer, sized for the
   throughput run, serves both images and the timings, so each image is written to disk before the
   next conversion overwrites it. A failed load or lookup ends the program with status 1. */
typedef void (*real32_fn)(const float *, uint8_t *, double);
typedef void (*real64_fn)(const double *, uint8_t *, double);
typedef void (*uint16_fn)(const uint16_t *, uint8_t *, double);

/* Exits the process when the name is missing, so callers use the result without a null check. */
static void *resolve(void *library, const char *name) {
  void *p;
#if defined(_WIN32)
  p = (void *)GetProcAddress((HMODULE)library, name);
#else
  p = dlsym(library, name);
#endif
  if (p == NULL) {
    fprintf(stderr, "lumbyte_demo: the library does not export %s\n", name);
    exit(1);
  }
  return p;
}

static double now_seconds(void) {
#if defined(_WIN32)
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  /* The counter ticks from an arbitrary origin, so only the difference of two readings means
     anything. */
  return (double)count.QuadPart / (double)frequency.QuadPart;
#else
  struct timespec ts;
  timespec_get(&ts, TIME_UTC);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
#endif
}

/* Returns 0 when the file cannot be opened and 1 once it has been written and closed; the
   directory must already exist, as fopen does not create it. */
static int write_pgm(const char *dir, const char *name, const uint8_t *pixels,
                     int width, int height) {
  char path[4096];
  FILE *f;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  f = fopen(path, "wb");
  if (f == NULL) {
    perror(path);
    return 0;
  }
  /* A binary PGM header: with a maximum of 255 each pixel is one byte, and the rows follow
     directly without padding. */
  fprintf(f, "P5\n%d %d\n255\n", width, height);
  fwrite(pixels, 1, (size_t)width * (size_t)height, f);
  fclose(f);
  printf("wrote %s (%dx%d)\n", path, width, height);
  return 1;
}

/* Best of a few calls, as bytes moved (read + written) per second. */
#define MEASURE(label, call, source_bytes, n)                               \
  do {                                                                      \
    double best = 1e30;                                                     \
    int round;                                                              \
    for (round = 0; round < 5; ++round) {                                   \
      double t0 = now_seconds();                                            \
      call;                                                                 \
      double t = now_seconds() - t0;                                        \
      if (t < best) best = t;                                               \
    }                                                                       \
    printf("  %-7s %10.0f Melem/s  %6.2f GB/s\n", label, (n) / best / 1e6,  \
           ((double)(source_bytes) + (n)) / best / 1e9);                    \
  } while (0)

int main(int argc, char **argv) {
  const char *file = argc > 1 ? argv[1] : LUMBYTE_LIBRARY_FILE;
  const char *dir = argc > 2 ? argv[2] : ".";
  const int width = 1024, height = 256;
  const size_t pixels = (size_t)width * height;
  /* 16777216 elements, far more than the 262144 pixels of an image, so a buffer of this many bytes
     holds either result. */
  const size_t big = (size_t)1 << 24;
  real32_fn real32;
  real64_fn real64;
  uint16_fn uint16;
  uint16_t *gradient = malloc(pixels * sizeof *gradient);
  float *image = malloc(pixels * sizeof *image);
  uint8_t *out = malloc(big);
  void *library;
  size_t i;
  int x, y, ok = 1;

#if defined(_WIN32)
  library = (void *)LoadLibraryA(file);
#else
  /* RTLD_LOCAL keeps the library's symbols out of the global scope; they are reached only through
     the handle. */
  library = dlopen(file, RTLD_NOW | RTLD_LOCAL);
#endif
  if (library == NULL) {
    fprintf(stderr, "lumbyte_demo: cannot load %s\n", file);
    return 1;
  }
  real32 = (real32_fn)resolve(library, "lumbyte_real32");
  real64 = (real64_fn)resolve(library, "lumbyte_real64");
  uint16 = (uint16_fn)resolve(library, "lumbyte_uint16");
  printf("loaded %s\n", file);
  if (gradient == NULL || image == NULL || out == NULL) return 1;

  /* A left-to-right 16-bit ramp over the full range. */
  for (y = 0; y < height; ++y)
    for (x = 0; x < width; ++x)
      gradient[(size_t)y * width + x] = (uint16_t)(x * 65535 / (width - 1));
  uint16(gradient, out, (double)pixels);
  /* The four samples are 0, 64, 32799 and 65535, which x/257 rounded to nearest turns into 0, 0,
     128 and 255. */
  printf("uint16 %5u %5u %5u %5u -> %3u %3u %3u %3u\n", gradient[0],
         gradient[1], gradient[512], gradient[1023], out[0], out[1], out[512],
         out[1023]);
  /* Using &= rather than && means a failed first image does not stop the second from being
     written, while ok still remembers the failure. */
  ok &= write_pgm(dir, "gradient16.pgm", out, width, height);

  /* Rings whose brightness overshoots [0, 1], so that both clamps show. */
  for (y = 0; y < height; ++y) {
    for (x = 0; x < width; ++x) {
      /* Distances are in units of 64 pixels from the pixel (512, 128), so dx runs from -8 to just
         under 8 and dy from -2 to just under 2. */
      double dx = (x - width / 2) / 64.0, dy = (y - height / 2) / 64.0;
      double r = sqrt(dx * dx + dy * dy);
      /* At the centre r is 0 and the value is 0.5 + 0.7 = 1.2, which clamps to 255. */
      image[(size_t)y * width + x] = (float)(0.5 + 0.7 * cos(3.0 * r) / (1 + r));
    }
  }
  /* Replaces the top-left pixel to show the NaN rule: its byte is 0. */
  image[0] = NAN;
  real32(image, out, (double)pixels);
  printf("real32 %.4f %.4f %.4f -> %u %u %u\n", image[0],
         image[(size_t)(height / 2) * width + width / 2], image[width - 1],
         out[0], out[(size_t)(height / 2) * width + width / 2],
         out[width - 1]);
  ok &= write_pgm(dir, "image32.pgm", out, width, height);

  /* Throughput on 16 Mi elements of each type. */
  {
    float *f = malloc(big * sizeof *f);
    double *d = malloc(big * sizeof *d);
    uint16_t *u = malloc(big * sizeof *u);
    if (f == NULL || d == NULL || u == NULL) return 1;
    for (i = 0; i < big; ++i) {
      /* Cycles through 1000 evenly spaced values from 0 to 1, both ends included. */
      f[i] = (float)(i % 1000) / 999.0f;
      d[i] = f[i];
      /* The cast wraps every 65536 elements, so the buffer runs through the whole uint16 range 256
         times. */
      u[i] = (uint16_t)i;
    }
    /* Writes the whole output buffer before timing, so that first-touch page faults are not
       charged to the first measurement. */
    memset(out, 0, big);
    printf("throughput, %zu elements:\n", big);
    /* The GB/s figure counts source and destination: 4 + 1 bytes per element here, 8 + 1 for
       real64 and 2 + 1 for uint16, so compare types by Melem/s. */
    MEASURE("real32", real32(f, out, (double)big), big * sizeof *f, big);
    MEASURE("real64", real64(d, out, (double)big), big * sizeof *d, big);
    MEASURE("uint16", uint16(u, out, (double)big), big * sizeof *u, big);
    free(f);
    free(d);
    free(u);
  }
  free(gradient);
  free(image);
  free(out);
  return ok ? 0 : 1;
}
