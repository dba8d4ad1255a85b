// SPDX-License-Identifier: Apache-2.0
// The C boundary: one thin wrapper per source type.
#include "export.h"

#include <type_traits>

#include "convert_to_8.h"

// The 16-bit rule is written for unsigned short, which is what uint16_t is on
// every platform this library builds for.
static_assert(std::is_same<uint16_t, unsigned short>::value,
              "uint16_t must be unsigned short");

void lumbyte_real32(const float* source, uint8_t* destination, double count) {
  lumbyte::ConvertTo8(source, destination, lumbyte::ElementCount(count));
}

void lumbyte_real64(const double* source, uint8_t* destination,
                    double count) {
  lumbyte::ConvertTo8(source, destination, lumbyte::ElementCount(count));
}

void lumbyte_uint16(const uint16_t* source, uint8_t* destination,
                    double count) {
  lumbyte::ConvertTo8(source, destination, lumbyte::ElementCount(count));
}
