// The three build-information strings. Each export is a pointer variable:
// a host reads the pointer stored at the symbol, then the string. They are
// defined in this order, version, build date, relative path, which is the
// order they are laid out in.
#include "export.h"

#include "build_date.h"
#include "build_info.h"

const char* const libktlumbyte_version = LIBKTLUMBYTE_VERSION_STRING;
const char* const libktlumbyte_build_date = LUMBYTE_BUILD_DATE;
const char* const libktlumbyte_relative_path = LUMBYTE_RELATIVE_PATH;
