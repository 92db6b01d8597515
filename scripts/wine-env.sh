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
}
