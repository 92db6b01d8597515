#!/usr/bin/env bash
# Main job. Until the stand-in audio engine exists this only builds.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/build.sh"
echo "built into ${BUILD_DIR:-$ROOT/build}"
