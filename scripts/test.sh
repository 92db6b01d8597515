#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test under Wine in a fresh
# 32-bit prefix inside the build folder. The CTest summary is the last thing
# printed; the exit status is non-zero when anything fails.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export BUILD_DIR

bash "$ROOT/scripts/build.sh"

# shellcheck source=wine-env.sh
. "$ROOT/scripts/wine-env.sh"
fresh_wine_prefix
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# The resampler stand-in takes the system resampler's class id in the prefix,
# and the module registers its APOs and COM classes there, as an installation
# would.
register_module_and_standins

jobs="$(nproc)"
cd "$BUILD_DIR"
ctest --output-on-failure -j "$jobs" --timeout 300 "$@"
