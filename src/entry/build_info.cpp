// SPDX-License-Identifier: Apache-2.0
// The three build-information strings. Each export is a pointer variable:
// a host reads the pointer stored at the symbol, then the string. The
// strings come first, so that the three pointers sit side by side in the
// order version, build date, relative path.
#include "export.h"

#include "build_date.h"
#include "build_info.h"

namespace {
constexpr char kVersion[] = LIBKTLUMBYTE_VERSION_STRING;
constexpr char kBuildDate[] = LUMBYTE_BUILD_DATE;
constexpr char kRelativePath[] = LUMBYTE_RELATIVE_PATH;
}  // namespace

const char* const libktlumbyte_version = kVersion;
const char* const libktlumbyte_build_date = kBuildDate;
const char* const libktlumbyte_relative_path = kRelativePath;
