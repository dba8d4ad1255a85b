// SPDX-License-Identifier: Apache-2.0
// libFuzzer target for the exports. Input layout:
//   byte 0       conversion (mod 10): 0 real32, 1 real64, 2 uint16, 3 int16,
//                4..7 the same through a window, 8 real16, 9 real16 through
//                a window
//   bytes 1..8   the count's raw binary64 bits (NaN payloads, infinities,
//                negatives, huge values all reachable)
//   windows: the next 16 bytes, the raw bits of low and high
//   the rest     source elements, as many whole ones as there are
// Source and destination are heap buffers of exactly the size the count
// needs, so AddressSanitizer sees any access outside them. The output must
// equal the reference for a count that converts elements, and a count that
// converts none, or an invalid window, must leave the destination alone.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>

#include "libktlumbyte.h"
#include "reference.h"
#include "window_reference.h"

namespace {

// The documented truncation, written out independently: counts in [1, 2^64)
// convert floor(count) elements, everything else none.
std::uint64_t ConvertedCount(double count) {
  if (!(count >= 1.0) || !(count < 18446744073709551616.0)) return 0;
  return static_cast<std::uint64_t>(count);
}

// `convert` returns whether the call converted (a valid window, or none);
// `expected` gives each element's byte.
template <typename T>
void Check(const std::function<bool(const T*, std::uint8_t*, double)>& convert,
           const std::function<std::uint8_t(T)>& expected, double count,
           const std::uint8_t* data, std::size_t size) {
  const std::size_t available = size / sizeof(T);
  const std::uint64_t n = ConvertedCount(count);
  if (n > available) return;  // the caller's duty: never more than the buffer
  const std::size_t len = n == 0 ? available : static_cast<std::size_t>(n);
  // Exactly len elements and len bytes, on the heap.
  std::unique_ptr<T[]> source(new T[len ? len : 1]);
  std::unique_ptr<std::uint8_t[]> out(new std::uint8_t[len ? len : 1]);
  std::memcpy(source.get(), data, len * sizeof(T));
  std::memset(out.get(), 0xA5, len);
  const bool converted = convert(len ? source.get() : nullptr, len ? out.get() : nullptr, count);
  for (std::size_t i = 0; i < len; ++i) {
    const std::uint8_t want =
        n == 0 || !converted ? std::uint8_t{0xA5} : expected(source[i]);
    if (out[i] != want) std::abort();
  }
}

// The header's invalid windows, for a source of precision P (integer
// sources: only the bounds count).
template <typename P>
bool ValidWindow(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high) || low == high) return false;
  if constexpr (std::is_floating_point<P>::value) {
    const P scale = static_cast<P>(255.0 / (high - low));
    return scale != 0 && std::isfinite(scale);
  }
  return true;
}

// Real16 stands for float16 sources, which are uint16_t bits with the
// binary32 window's rule and validity.
struct Real16 {};

template <typename Tag, typename Window>
void CheckWindow(Window window, double count, double low, double high,
                 const std::uint8_t* data, std::size_t size) {
  constexpr bool kHalf = std::is_same<Tag, Real16>::value;
  using T = typename std::conditional<kHalf, std::uint16_t, Tag>::type;
  const bool valid = ValidWindow<typename std::conditional<kHalf, float, T>::type>(low, high);
  std::function<std::uint8_t(T)> expected;
  if (valid) {
    if constexpr (kHalf) {
      expected = [w = lumbyte_test::FloatWindow<float>(low, high)](std::uint16_t h) {
        return lumbyte_test::ReferenceReal32Window(lumbyte_test::Binary16Value(h), w);
      };
    } else if constexpr (std::is_same<T, float>::value) {
      expected = [w = lumbyte_test::FloatWindow<float>(low, high)](float x) {
        return lumbyte_test::ReferenceReal32Window(x, w);
      };
    } else if constexpr (std::is_same<T, double>::value) {
      expected = [w = lumbyte_test::FloatWindow<double>(low, high)](double x) {
        return lumbyte_test::ReferenceReal64Window(x, w);
      };
    } else {
      expected = [w = lumbyte_test::ExactIntegerWindow(low, high)](T x) { return w(x); };
    }
  }
  Check<T>(
      [&](const T* s, std::uint8_t* d, double c) {
        const int status = window(s, d, c, low, high);
        if ((status == 0) != valid) std::abort();
        return status == 0;
      },
      expected, count, data, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 9) return 0;
  double count;
  std::memcpy(&count, data + 1, sizeof count);
  const std::uint8_t* rest = data + 9;
  std::size_t rest_size = size - 9;
  const int conversion = data[0] % 10;
  if (conversion < 4 || conversion == 8) {
    const auto fixed = [](auto export_function) {
      return [export_function](const auto* s, std::uint8_t* d, double c) {
        export_function(s, d, c);
        return true;
      };
    };
    switch (conversion) {
      case 0:
        Check<float>(fixed(lumbyte_real32), lumbyte_test::ReferenceReal32, count, rest, rest_size);
        break;
      case 1:
        Check<double>(fixed(lumbyte_real64), lumbyte_test::ReferenceReal64, count, rest, rest_size);
        break;
      case 2:
        Check<std::uint16_t>(fixed(lumbyte_uint16), lumbyte_test::ReferenceUint16, count, rest, rest_size);
        break;
      case 3:
        Check<std::int16_t>(fixed(lumbyte_int16), lumbyte_test::ReferenceInt16, count, rest, rest_size);
        break;
      default:
        Check<std::uint16_t>(fixed(lumbyte_real16), lumbyte_test::ReferenceReal16, count, rest, rest_size);
        break;
    }
    return 0;
  }
  if (rest_size < 16) return 0;
  double low, high;
  std::memcpy(&low, rest, sizeof low);
  std::memcpy(&high, rest + 8, sizeof high);
  rest += 16;
  rest_size -= 16;
  switch (conversion) {
    case 4:
      CheckWindow<float>(lumbyte_real32_window, count, low, high, rest, rest_size);
      break;
    case 5:
      CheckWindow<double>(lumbyte_real64_window, count, low, high, rest, rest_size);
      break;
    case 6:
      CheckWindow<std::uint16_t>(lumbyte_uint16_window, count, low, high, rest, rest_size);
      break;
    case 7:
      CheckWindow<std::int16_t>(lumbyte_int16_window, count, low, high, rest, rest_size);
      break;
    default:
      CheckWindow<Real16>(lumbyte_real16_window, count, low, high, rest, rest_size);
      break;
  }
  return 0;
}
