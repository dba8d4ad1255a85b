// SPDX-License-Identifier: Apache-2.0
// Private: included by the library's own sources instead of the public
// header, so that LUMBYTE_API marks the definitions as exported.
#ifndef LUMBYTE_SRC_ENTRY_EXPORT_H_
#define LUMBYTE_SRC_ENTRY_EXPORT_H_

#if defined(_WIN32)
#  define LUMBYTE_API __declspec(dllexport)
#else
#  define LUMBYTE_API __attribute__((visibility("default")))
#endif

#include "libktlumbyte.h"

#endif  // LUMBYTE_SRC_ENTRY_EXPORT_H_
