#!/usr/bin/env bash
# Makes a Debian 12 machine ready to build and test the module: the i386
# architecture, the mingw-w64 cross toolchain, wine32, CMake, Ninja, Boost
# headers, the GoogleTest source tree, and the source packages the build
# compiles itself (tinyxml2, libsoxr) unpacked under .deps/.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DEPS="$ROOT/.deps"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

PACKAGES=(mingw-w64 mingw-w64-tools wine wine32:i386 libboost-dev cmake ninja-build
          googletest dpkg-dev file)
SOURCE_PACKAGES=(tinyxml2 libsoxr)

have_packages() {
    dpkg-query -W -f='${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
        grep -c '^install ok installed$' | grep -qx "${#PACKAGES[@]}"
}

have_sources() {
    local p
    for p in "${SOURCE_PACKAGES[@]}"; do
        [ -f "$DEPS/$p.unpacked" ] || return 1
    done
}

# deb-src entries are derived from the machine's own Debian entries, so no
# mirror is named here.
add_deb_src() {
    local out=/etc/apt/sources.list.d/kor-apo-deb-src.sources
    [ -f "$out" ] && return 0
    local tmp
    tmp="$(mktemp)"
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /Types:[^\n]*deb/ && /URIs:[^\n]*debian/ && !/Types:[^\n]*deb-src/ {
                 gsub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f" >>"$tmp"
    done
    if [ -f /etc/apt/sources.list ]; then
        local lines
        lines="$(grep -E '^deb[[:space:]].*debian' /etc/apt/sources.list | sed 's/^deb /deb-src /' || true)"
        if [ -n "$lines" ]; then
            $SUDO tee /etc/apt/sources.list.d/kor-apo-deb-src.list >/dev/null <<<"$lines"
        fi
    fi
    if [ -s "$tmp" ]; then
        $SUDO cp "$tmp" "$out"
    else
        $SUDO touch "$out"
    fi
    rm -f "$tmp"
}

if have_packages && have_sources; then
    exit 0
fi

updated=0
if ! have_packages; then
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    add_deb_src
    $SUDO apt-get update -qq
    updated=1
    # Recommended packages stay: without them Wine lacks parts of its COM runtime.
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${PACKAGES[@]}" >/dev/null
fi

if ! have_sources; then
    add_deb_src
    if [ "$updated" = 0 ]; then $SUDO apt-get update -qq; fi
    mkdir -p "$DEPS"
    for p in "${SOURCE_PACKAGES[@]}"; do
        [ -f "$DEPS/$p.unpacked" ] && continue
        rm -rf "${DEPS:?}/$p"
        mkdir -p "$DEPS/$p"
        (cd "$DEPS/$p" && apt-get source -qq "$p" >/dev/null 2>&1)
        # The unpacked tree is the one folder apt-get source made.
        dir="$(find "$DEPS/$p" -mindepth 1 -maxdepth 1 -type d | head -n1)"
        [ -n "$dir" ] || { echo "setup: could not unpack source package $p" >&2; exit 1; }
        ln -sfn "$dir" "$DEPS/$p/src"
        touch "$DEPS/$p.unpacked"
    done
fi
