/* SPDX-License-Identifier: Apache-2.0 */
/* The library's bytes for the Java tests to compare with: reads raw
 * native-order samples of KIND from stdin and writes their bytes to
 * stdout, through (LOW, HIGH) when given.
 *   lumbyte_java_reference real32|real64|uint16|int16|real16 [LOW HIGH] < samples > bytes */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <libktlumbyte.h>

/* Buffers all of stdin in memory, converts it with one library call chosen by the kind name, and
   writes the result with a single fwrite. The exit status separates the failures: 2 for a bad
   command line, 3 for a window the library refused, 1 for a failed allocation or flush. Output
   starts only after the return code is checked, so a refused window leaves stdout empty. */
int main(int argc, char **argv) {
  if (argc != 2 && argc != 4) {
    fprintf(stderr, "usage: %s KIND [LOW HIGH] < samples > bytes\n", argv[0]);
    return 2;
  }
  const char *kind = argv[1];
  /* An unknown kind also gets size 2 here; it is rejected by the last branch below, after the
     input has been read. */
  size_t size = strcmp(kind, "real32") == 0 ? 4 : strcmp(kind, "real64") == 0 ? 8 : 2;
  size_t capacity = 1 << 20, used = 0, got;
  char *in = malloc(capacity);
  while (in != NULL && (got = fread(in + used, 1, capacity - used, stdin)) > 0) {
    used += got;
    /* Growing as soon as the buffer is full keeps the next request above zero; a zero-byte fread
       returns 0 and would end the loop like end of input. */
    if (used == capacity) in = realloc(in, capacity *= 2);
  }
  if (in == NULL) return 1;
  /* The division drops a trailing partial sample: 10 bytes of real32 give n = 2. */
  size_t n = used / size;
  /* The extra byte keeps the request non-zero for empty input, so NULL can only mean failure. */
  unsigned char *out = malloc(n + 1);
  if (out == NULL) return 1;
  int windowed = argc == 4, code = 0;
  double low = windowed ? strtod(argv[2], NULL) : 0, high = windowed ? strtod(argv[3], NULL) : 0;
  double count = (double)n;
  if (strcmp(kind, "real32") == 0) {
    if (windowed) code = lumbyte_real32_window((const float *)(void *)in, out, count, low, high);
    else lumbyte_real32((const float *)(void *)in, out, count);
  } else if (strcmp(kind, "real64") == 0) {
    if (windowed) code = lumbyte_real64_window((const double *)(void *)in, out, count, low, high);
    else lumbyte_real64((const double *)(void *)in, out, count);
  } else if (strcmp(kind, "uint16") == 0) {
    if (windowed) code = lumbyte_uint16_window((const uint16_t *)(void *)in, out, count, low, high);
    else lumbyte_uint16((const uint16_t *)(void *)in, out, count);
  } else if (strcmp(kind, "int16") == 0) {
    if (windowed) code = lumbyte_int16_window((const int16_t *)(void *)in, out, count, low, high);
    else lumbyte_int16((const int16_t *)(void *)in, out, count);
  } else if (strcmp(kind, "real16") == 0) {
    if (windowed) code = lumbyte_real16_window((const uint16_t *)(void *)in, out, count, low, high);
    else lumbyte_real16((const uint16_t *)(void *)in, out, count);
  } else {
    fprintf(stderr, "unknown kind %s\n", kind);
    return 2;
  }
  if (code != 0) {
    fprintf(stderr, "invalid window (%g, %g): %d\n", low, high, code);
    return 3;
  }
  fwrite(out, 1, n, stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}
