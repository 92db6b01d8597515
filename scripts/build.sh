#!/usr/bin/env bash
# Installs what is missing, then configures and builds everything for i686
# Windows into build/ (or $BUILD_DIR).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
bash "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
cmake --build "$BUILD_DIR" -- -k 0 | { grep -v '^\[' || true; }
test "${PIPESTATUS[0]}" = 0
