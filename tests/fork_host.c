/* SPDX-License-Identifier: Apache-2.0 */
/* A host that forks workers right after parallel conversions, as Python's
 * multiprocessing and data-loading pools do. Each child converts at once,
 * under a deadline: it must get every byte right, on its own thread alone,
 * and never hang in the thread pool it inherited a copy of.
 *
 *   lumbyte_fork_host [library-file]
 */
#define _DEFAULT_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "c_host.h"

typedef __typeof__(&lumbyte_uint16) uint16_fn;
typedef __typeof__(&lumbyte_uint16_window) uint16_window_fn;
typedef __typeof__(&lumbyte_real16) real16_fn;
typedef __typeof__(&lumbyte_real16_window) real16_window_fn;

/* The window (0, 65535), which is the uint16 rule, from fork_host's
 * children too. */
static uint16_window_fn uint16_window;
static void uint16_through_default_window(const uint16_t *in, uint8_t *out, double n) {
  if (uint16_window(in, out, n, 0.0, 65535.0) != 0) memset(out, 0x5A, (size_t)n);
}

/* The same N elements as 2048 rows of 2048 through lumbyte_region. */
static __typeof__(&lumbyte_region) region;
static void uint16_through_region(const uint16_t *in, uint8_t *out, double n) {
  struct lumbyte_layout layout;
  memset(&layout, 0, sizeof layout);
  layout.source_type = LUMBYTE_SOURCE_UINT16;
  layout.rule = LUMBYTE_RULE_FIXED;
  layout.width = 2048.0;
  layout.height = n / 2048.0;
  layout.source_row_stride = 2048 * 2;
  layout.source_step = 1;
  layout.destination_row_stride = 2048;
  if (region(in, out, &layout) != 0) memset(out, 0x5A, (size_t)n);
}

#define N ((size_t)4 << 20)
#define ROUNDS 60
#define DEADLINE_SECONDS 20

/* Converts all N elements into a filled buffer; 0 when every byte is x/257
 * rounded to nearest. */
static int convert_and_check(const char *who, uint16_fn uint16,
                             const uint16_t *in, uint8_t *out) {
  size_t i;
  memset(out, 0x5A, N);
  uint16(in, out, (double)N);
  for (i = 0; i < N; ++i) {
    if (out[i] != (2u * in[i] + 257u) / 514u) {
      fprintf(stderr, "%s: byte %zu is %u\n", who, i, out[i]);
      return 1;
    }
  }
  return 0;
}

/* The same words as binary16 bits, fixed and through the window (0, 1):
 * 0 when every byte is what the exact widening and the binary32 rule give
 * for these values (the powers of two 2^-k, whose bytes are 255 / 2^k
 * rounded). */
static real16_fn real16;
static real16_window_fn real16_window;
static int convert_halves_and_check(const char *who, uint16_t *in, uint8_t *out) {
  static const uint16_t kHalves[] = {0x3C00, 0x3800, 0x3400, 0x3000, 0x2C00, 0xFC00, 0x7E00, 0x0001};
  static const uint8_t kBytes[] = {255, 128, 64, 32, 16, 0, 0, 0};
  size_t i;
  int windowed;
  for (i = 0; i < N; ++i) in[i] = kHalves[i % 8];
  for (windowed = 0; windowed < 2; ++windowed) {
    memset(out, 0x5A, N);
    if (windowed) {
      if (real16_window(in, out, (double)N, 0.0, 1.0) != 0) return 1;
    } else {
      real16(in, out, (double)N);
    }
    for (i = 0; i < N; ++i) {
      if (out[i] != kBytes[i % 8]) {
        fprintf(stderr, "%s: float16 byte %zu is %u%s\n", who, i, out[i], windowed ? " (window)" : "");
        return 1;
      }
    }
  }
  return 0;
}

/* Runs in the child: exit status 0 when every byte is right, fixed and
 * windowed, flat and as a region, from uint16 and from float16 sources. */
static int child(uint16_fn uint16, uint16_t *in, uint8_t *out) {
  alarm(DEADLINE_SECONDS);
  if (convert_and_check("child", uint16, in, out) != 0) return 1;
  if (convert_and_check("child, window", uint16_through_default_window, in, out) != 0) return 1;
  if (convert_and_check("child, region", uint16_through_region, in, out) != 0) return 1;
  if (convert_halves_and_check("child", in, out) != 0) return 1;
  if (threads_of_this_process() != 1) {
    fprintf(stderr, "child: %u threads; the conversion started workers\n",
            threads_of_this_process());
    return 1;
  }
  return 0;
}

static uint16_t in[N];
static uint8_t out[N];

int main(int argc, char **argv) {
  const char *file = argc > 1 ? argv[1] : LUMBYTE_LIBRARY_FILE;
  void *lib = open_library(file);
  uint16_fn uint16;
  size_t i;
  int round, failures = 0;
  if (lib == NULL) {
    fprintf(stderr, "cannot load %s\n", file);
    return 2;
  }
  uint16 = FIND_EXPORT(lib, lumbyte_uint16);
  uint16_window = FIND_EXPORT(lib, lumbyte_uint16_window);
  real16 = FIND_EXPORT(lib, lumbyte_real16);
  real16_window = FIND_EXPORT(lib, lumbyte_real16_window);
  region = FIND_EXPORT(lib, lumbyte_region);
  if (uint16 == NULL || uint16_window == NULL || real16 == NULL || real16_window == NULL ||
      region == NULL)
    return 2;
  for (i = 0; i < N; ++i) in[i] = (uint16_t)(i * 40503u);

  for (round = 0; round < ROUNDS; ++round) {
    pid_t pid;
    int status;
    uint16(in, out, (double)N); /* the parent's workers are now busy */
    pid = fork();
    if (pid < 0) return 2;
    if (pid == 0) _exit(child(uint16, in, out));
    if (waitpid(pid, &status, 0) != pid) return 2;
    if (WIFSIGNALED(status)) {
      fprintf(stderr, "round %d: child killed by signal %d%s\n", round,
              WTERMSIG(status),
              WTERMSIG(status) == SIGALRM ? " (hung past its deadline)" : "");
      ++failures;
    } else if (WEXITSTATUS(status) != 0) {
      fprintf(stderr, "round %d: child failed\n", round);
      ++failures;
    }
  }
  /* The parent itself still converts in parallel, and correctly. */
  if (convert_and_check("parent", uint16, in, out) != 0) return 1;
  if (threads_of_this_process() < 2 && sysconf(_SC_NPROCESSORS_ONLN) > 1) {
    fprintf(stderr, "parent: no worker threads; did it convert in parallel?\n");
    return 1;
  }
  printf("fork: %d children of %d hung or failed\n", failures, ROUNDS);
  return failures != 0;
}
