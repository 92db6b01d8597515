#!/usr/bin/env bash
# Every program and library the build makes must be PE32 for i386 and import
# no mingw runtime DLL (the C++ runtime, libgcc and winpthread are linked in).
set -euo pipefail
BUILD_DIR="${1:?build folder}"
status=0
count=0
while IFS= read -r -d '' f; do
    # Not-a-library test variants are text files with a .dll name.
    if ! head -c 2 "$f" | grep -q '^MZ'; then continue; fi
    count=$((count + 1))
    if ! file -b "$f" | grep -q '^PE32 executable.*Intel 80386'; then
        echo "not PE32 i386: $f" >&2; status=1
    fi
    bad="$(i686-w64-mingw32-objdump -p "$f" | sed -n 's/^[[:space:]]*DLL Name: //p' |
           grep -iE '^(libstdc\+\+|libgcc|libwinpthread|libgomp|libssp)' || true)"
    if [ -n "$bad" ]; then
        echo "imports a mingw runtime DLL: $f: $bad" >&2; status=1
    fi
done < <(find "$BUILD_DIR" \( -path "$BUILD_DIR/wineprefix" -o -name CMakeFiles \) -prune -o \( -name '*.exe' -o -name '*.dll' \) -type f -print0)
echo "checked $count binaries"
exit $status
