// SPDX-License-Identifier: Apache-2.0
// libFuzzer target for the three exports. Input layout:
//   byte 0       source type: 0 real32, 1 real64, 2 uint16 (mod 3)
//   bytes 1..8   the count's raw binary64 bits (NaN payloads, infinities,
//                negatives, huge values all reachable)
//   the rest     source elements, as many whole ones as there are
// Source and destination are heap buffers of exactly the size the count
// needs, so AddressSanitizer sees any access outside them. The output must
// equal the reference for a count that converts elements, and a count that
// converts none must leave the destination alone.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "libktlumbyte.h"
#include "reference.h"

namespace {

// The documented truncation, written out independently: counts in [1, 2^64)
// convert floor(count) elements, everything else none.
std::uint64_t ConvertedCount(double count) {
  if (!(count >= 1.0) || !(count < 18446744073709551616.0)) return 0;
  return static_cast<std::uint64_t>(count);
}

template <typename T, typename F>
void Check(F convert, double count, const std::uint8_t* data, std::size_t size) {
  const std::size_t available = size / sizeof(T);
  const std::uint64_t n = ConvertedCount(count);
  if (n > available) return;  // the caller's duty: never more than the buffer
  const std::size_t len = n == 0 ? available : static_cast<std::size_t>(n);
  // Exactly len elements and len bytes, on the heap.
  std::unique_ptr<T[]> source(new T[len ? len : 1]);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[len ? len : 1]);
  std::memcpy(source.get(), data, len * sizeof(T));
  std::memset(out.get(), 0xA5, len);
  convert(len ? source.get() : nullptr, len ? out.get() : nullptr, count);
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint8_t want =
        n == 0 ? std::uint8_t{0xA5} : lumbyte_test::Reference(source[i]);
    if (out[i] != want) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  double count;
  std::memcpy(&count, data + 1, sizeof count);
  const std::uint8_t* rest = data + 9;
  const std::size_t rest_size = size - 9;
  switch (data[0] % 3) {
    case 0:
      Check<float>(lumbyte_real32, count, rest, rest_size);
      break;
    case 1:
      Check<double>(lumbyte_real64, count, rest, rest_size);
      break;
    default:
      Check<std::uint16_t>(lumbyte_uint16, count, rest, rest_size);
      break;
  }
  return 0;
}
