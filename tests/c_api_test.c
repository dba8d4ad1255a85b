/* SPDX-License-Identifier: Apache-2.0 */
/* The public header from C: it compiles as C99, links, and the exports give
 * the documented bytes. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "libktlumbyte.h"

static int failures = 0;

static void expect_bytes(const char *what, const uint8_t *got,
                         const uint8_t *want, size_t n) {
  if (memcmp(got, want, n) != 0) {
    size_t i;
    fprintf(stderr, "%s:", what);
    for (i = 0; i < n; ++i) fprintf(stderr, " %u/%u", got[i], want[i]);
    fprintf(stderr, " (got/want)\n");
    ++failures;
  }
}

int main(void) {
  const float f[] = {0.0f, 0.5f, 1.0f, -1.0f, NAN, INFINITY, 0.25f};
  const double d[] = {0.0, 0.5, 1.0, -1.0, NAN, INFINITY, 0.25};
  const uint16_t u[] = {0, 128, 129, 32768, 65406, 65535, 386};
  const uint8_t want_real[] = {0, 128, 255, 0, 0, 255, 64};
  const uint8_t want_uint16[] = {0, 0, 1, 128, 254, 255, 2};
  uint8_t out[8];

  memset(out, 0xEE, sizeof out);
  lumbyte_real32(f, out, 7.0);
  expect_bytes("real32", out, want_real, 7);

  memset(out, 0xEE, sizeof out);
  lumbyte_real64(d, out, 7.9);
  expect_bytes("real64", out, want_real, 7);
  if (out[7] != 0xEE) {
    fprintf(stderr, "real64 wrote past the count\n");
    ++failures;
  }

  memset(out, 0xEE, sizeof out);
  lumbyte_uint16(u, out, 7.0);
  expect_bytes("uint16", out, want_uint16, 7);

  /* Data exports, which on Windows need dllimport from this header. */
  if (strcmp(libktlumbyte_version, LIBKTLUMBYTE_VERSION_STRING) != 0 ||
      strlen(libktlumbyte_build_date) != 11 ||
      strstr(libktlumbyte_relative_path, "libktlumbyte") == NULL) {
    fprintf(stderr, "build information: %s / %s / %s\n", libktlumbyte_version,
            libktlumbyte_build_date, libktlumbyte_relative_path);
    ++failures;
  }

  lumbyte_uint16(NULL, NULL, -1.0);
  lumbyte_real32(NULL, NULL, NAN);

  printf("%s\n", failures ? "c api: FAILED" : "c api: ok");
  return failures != 0;
}
