#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything for i686
# Windows into build/ (or $BUILD_DIR).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
# Progress lines are dropped, compiler and linker errors stay; with pipefail
# the pipeline fails when the build does.
if ! cmake --build "$BUILD_DIR" -- -k 0 | { grep -v '^\[' || true; }; then
    echo "build.sh: the build failed (errors above)" >&2
    exit 1
fi
