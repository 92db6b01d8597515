# Sourced by the scripts: the Wine environment every test and run shares.
# The prefix lives in the build folder and is 32-bit.
: "${BUILD_DIR:=$ROOT/build}"
export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEARCH=win32
export WINEDEBUG=-all
# No sound drivers: the device enumerator stays quiet and lists no device.
export WINEDLLOVERRIDES="winealsa.drv,winepulse.drv,wineoss.drv=d;mscoree,mshtml="

# Makes a fresh prefix, with crashes failing at once instead of starting
# winedbg, and starts the server and the prefix's services for the caller.
fresh_wine_prefix() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineserver -p >/dev/null 2>&1 </dev/null
    wine wineboot -i >/dev/null 2>&1 </dev/null
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ \
        /d false /f >/dev/null 2>&1 </dev/null
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Auto /t REG_SZ \
        /d 1 /f >/dev/null 2>&1 </dev/null
    # The null display driver: a thread entering a single-threaded COM
    # apartment creates a window, and the first window of a process needs the
    # desktop process. Without a driver that process fails and every creator
    # waits for it, up to 10 s when the machine is busy.
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /t REG_SZ /d null /f >/dev/null 2>&1 </dev/null
}

# Registers the resampler stand-in (under the system resampler's class id)
# and the module (its APOs and COM classes) in the prefix with regsvr32, as
# an installation would. Fails, naming the DLL, when regsvr32 does.
register_module_and_standins() {
    local dll status
    for dll in "$BUILD_DIR/standins/resampler/ResamplerStandin.dll" "$BUILD_DIR/apo/KOR_APO_Omnira.dll"; do
        status=0
        wine regsvr32 /s "$(winepath -w "$dll")" >/dev/null 2>&1 </dev/null || status=$?
        if [ "$status" != 0 ]; then
            echo "regsvr32 of $dll failed with exit code $status" >&2
            return 1
        fi
    done
}
