/* SPDX-License-Identifier: Apache-2.0 */
/* An installed-package consumer: converts a few values through the linked
 * library and prints its relative path, for the package test to check. */
#include <stdio.h>

#include <libktlumbyte.h>

int main(void) {
  const uint16_t in[3] = {0, 32768, 65535};
  uint8_t out[3] = {1, 1, 1};
  lumbyte_uint16(in, out, 3.0);
  if (out[0] != 0 || out[1] != 128 || out[2] != 255) {
    fprintf(stderr, "consumer: wrong bytes %u %u %u\n", out[0], out[1], out[2]);
    return 1;
  }
  printf("%s\n", libktlumbyte_relative_path);
  return 0;
}
