#!/usr/bin/env bash
# Main job: installs what is missing and builds, makes the Wine prefix when
# it is missing, registers the resampler stand-in and the module with
# regsvr32, generates a test signal in build/run/, plays it as Windows 10
# through the registered module's SFX and EFX APOs with the stand-in audio
# engine host, over the host's shipped configuration (a gain and a
# fixed-block process), and prints the run's figures. The result is
# build/run/processed.wav; the host's full output is build/run/host.log.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
export BUILD_DIR

bash "$ROOT/scripts/build.sh"

# shellcheck source=wine-env.sh
. "$ROOT/scripts/wine-env.sh"
if [ -f "$WINEPREFIX/system.reg" ]; then
    wineserver -p >/dev/null 2>&1 </dev/null || true  # already running is fine
    wine wineboot >/dev/null 2>&1 </dev/null || true
else
    echo "run.sh: making the Wine prefix $WINEPREFIX"
    fresh_wine_prefix
fi
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

register_module_and_standins
wine reg add 'HKCU\Software\Wine\AppDefaults\AudioEngineHost.exe' /v Version /t REG_SZ /d win10 /f \
    >/dev/null 2>&1 </dev/null

run="$BUILD_DIR/run"
mkdir -p "$run"
host="$BUILD_DIR/standins/audioengine/AudioEngineHost.exe"
log="$run/host.log"
# The host's output goes through a file: a process it starts under Wine (the
# desktop process) may keep a pipe open after the host has ended.
host_run() {
    local status=0
    wine "$host" "$@" >"$log" 2>&1 </dev/null || status=$?
    tr -d '\r' <"$log"
    return "$status"
}
host_run --generate "$(winepath -w "$run/signal.wav")" --rate 48000 --channels 2
host_run "$(winepath -w "$run/signal.wav")" "$(winepath -w "$run/processed.wav")"
