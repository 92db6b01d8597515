#!/usr/bin/env bash
# The folders are layers: platform < settings < engine and drivers (neither
# includes the other) < apo < standins < tests. Fails when a source includes
# a header of a higher layer, or engine and drivers include each other. A
# stand-in may include the shared ABI headers of the lower layers it
# implements; those are lower, so they pass.
set -euo pipefail
ROOT="${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"

rank() {
    case "$1" in
    platform) echo 0 ;;
    settings) echo 1 ;;
    engine | drivers) echo 2 ;;
    apo) echo 3 ;;
    standins) echo 4 ;;
    tests) echo 5 ;;
    *) echo -1 ;;
    esac
}

status=0
checked=0
for folder in platform settings engine drivers apo standins; do
    [ -d "$ROOT/$folder" ] || continue
    own="$(rank "$folder")"
    while IFS= read -r -d '' file; do
        checked=$((checked + 1))
        while IFS= read -r line; do
            included="$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^/"]*\)\/.*/\1/p' <<<"$line")"
            [ -n "$included" ] || continue
            theirs="$(rank "$included")"
            [ "$theirs" -ge 0 ] || continue
            if [ "$theirs" -gt "$own" ] ||
               { [ "$theirs" = 2 ] && [ "$own" = 2 ] && [ "$included" != "$folder" ]; }; then
                echo "layer violation: ${file#"$ROOT"/} includes $included/ ($line)" >&2
                status=1
            fi
        done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    done < <(find "$ROOT/$folder" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' -o -name '*.idl' -o -name '*.rc' \) -print0)
done
if [ "$checked" = 0 ]; then
    echo "no sources found under $ROOT" >&2
    exit 1
fi
exit "$status"
