# SPDX-License-Identifier: Apache-2.0
# What the scripts share:
#   . scripts/common.sh
# fail, the project's version, the cache folder outside any clone, the
# release folder, and the build folder of a CMake preset.

lumbyte_source=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

fail() { echo "FAIL: $*" >&2; exit 1; }

# The version, from the header that sets it.
project_version() {
  sed -n 's/^#define LIBKTLUMBYTE_VERSION_STRING "\(.*\)"$/\1/p' "$lumbyte_source/include/libktlumbyte.h"
}

# Debian roots and TBB builds are kept here between runs: $LUMBYTE_CACHE,
# by default /var/cache/libktlumbyte for root, else ~/.cache/libktlumbyte.
if [ -z "${LUMBYTE_CACHE:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then LUMBYTE_CACHE=/var/cache/libktlumbyte
  else LUMBYTE_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/libktlumbyte; fi
fi
export LUMBYTE_CACHE

# The release's work (artefacts, logs) goes here, beside the presets' builds.
release_dir=$lumbyte_source/build-release

# preset_dir NAME: the binaryDir of configure preset NAME (or of the preset
# it inherits it from), as an absolute path.
preset_dir() {
  /usr/bin/python3 - "$1" "$lumbyte_source" <<'PY'
import json, sys
name, source = sys.argv[1], sys.argv[2]
with open(f"{source}/CMakePresets.json") as f:
    presets = {p["name"]: p for p in json.load(f)["configurePresets"]}
def binary_dir(p):
    if "binaryDir" in p:
        return p["binaryDir"]
    for parent in ([p["inherits"]] if isinstance(p.get("inherits"), str) else p.get("inherits", [])):
        found = binary_dir(presets[parent])
        if found:
            return found
binary = binary_dir(presets[name]) if name in presets else None
if not binary:
    sys.exit(f"FAIL: no binaryDir for preset {name}")
print(binary.replace("${sourceDir}", source))
PY
}
