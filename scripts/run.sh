#!/usr/bin/env bash
# Main job: installs what is missing and builds, makes the Wine prefix when
# it is missing, registers the resampler stand-in and the module with
# regsvr32, generates a test signal in build/run/, plays it through the
# registered module with the stand-in audio engine host (as Windows 10) and
# prints the figures. The result is build/run/processed.wav.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export BUILD_DIR

bash "$ROOT/scripts/build.sh"

# shellcheck source=wine-env.sh
. "$ROOT/scripts/wine-env.sh"
if [ -f "$WINEPREFIX/system.reg" ]; then
    wineserver -p >/dev/null 2>&1 </dev/null
    wine wineboot >/dev/null 2>&1 </dev/null
else
    fresh_wine_prefix
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

wine regsvr32 /s "$(winepath -w "$BUILD_DIR/standins/resampler/ResamplerStandin.dll")" </dev/null
wine regsvr32 /s "$(winepath -w "$BUILD_DIR/apo/KOR_APO_Omnira.dll")" </dev/null
wine reg add 'HKCU\Software\Wine\AppDefaults\AudioEngineHost.exe' /v Version /t REG_SZ /d win10 /f \
    >/dev/null 2>&1 </dev/null

run="$BUILD_DIR/run"
mkdir -p "$run"
host="$BUILD_DIR/standins/audioengine/AudioEngineHost.exe"
wine "$host" --generate "$(winepath -w "$run/signal.wav")" --rate 48000 --channels 2 </dev/null | tr -d '\r'
wine "$host" "$(winepath -w "$run/signal.wav")" "$(winepath -w "$run/processed.wav")" </dev/null | tr -d '\r'
