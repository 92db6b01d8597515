#!/usr/bin/env bash
# regsvr32 registers the module in a throwaway Wine prefix (unregistering in
# the shared test prefix would pull keys from under the tests beside it):
# /s exits 0, the keys read back, COM creates the five APO classes through
# InprocServer32, and /u exits 0, removing the COM keys and keeping the APO
# keys. The prefix is made as the tests' own is.
# Usage: RoundTrip.sh <module.dll> <ModuleProbe.exe>
set -uo pipefail
module="$1"; probe="$2"
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
BUILD_DIR="$(mktemp -d "${TMPDIR:-/tmp}/kor_regsvr32_XXXXXX")"
# shellcheck source=../../../scripts/wine-env.sh
. "$ROOT/scripts/wine-env.sh"
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$BUILD_DIR"' EXIT
fresh_wine_prefix

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# reg query's answer for a key (and value), CR removed.
query() { wine reg query "$@" 2>/dev/null </dev/null | tr -d '\r'; }
expect_value() {  # key value-name expected-data
    query "$1" /v "$2" | grep -qF "$3" || fail "$1 $2 is not $3"
}
exists() { wine reg query "$1" >/dev/null 2>&1 </dev/null; }
expect_key() { exists "$1" || fail "$1 missing"; }
expect_no_key() { ! exists "$1" || fail "$1 still there"; }

path="$(winepath -w "$module")"
wine regsvr32 /s "$path" </dev/null >/dev/null 2>&1; rc=$?
[ "$rc" = 0 ] || fail "regsvr32 /s exit $rc"

apo='HKCR\AudioEngine\AudioProcessingObjects'
declare -A apo_names=(
    ['{CB0EAF7D-3991-4921-AA30-CD32798EDC3A}']='KOR LFX APO'
    ['{3C8BA013-2AA8-4687-8913-4EA83E269AE8}']='KOR LFX Capture APO'
    ['{1B917FE2-47D1-425D-A26E-AFCDBDA7A2E8}']='ZAV SFX APO'
    ['{5B98E1AC-A670-4311-B4F8-DC25E30CFBFF}']='ZAV MFX APO'
    ['{93520346-FA48-4F56-8CB0-D92CC1775E37}']='ZAV EFX APO')
for clsid in "${!apo_names[@]}"; do
    expect_value "$apo\\$clsid" FriendlyName "${apo_names[$clsid]}"
    expect_value "HKCR\\CLSID\\$clsid\\InprocServer32" ThreadingModel Both
    expect_value "HKCR\\CLSID\\$clsid\\InprocServer32" '' "$path"
done
expect_value 'HKCR\AppID\KOR_APO_Omnira.DLL' AppID '{553C48B2-BA6B-412B-9F8D-2B62B1B912AA}'
expect_value 'HKCR\KOR_APO_Omnira.KOR_LFX_APO_Omnira\CurVer' '' 'KOR_APO_Omnira.KOR_LFX_APO_Omnira.1'
expect_key 'HKCR\TypeLib\{7FBEFE6C-4533-4E2C-9740-2A7BB520AC16}\1.0\0\win32'
# The process manager reruns the LFX class's script: its own class id gets no keys.
expect_no_key 'HKCR\CLSID\{F82AEDEE-C047-4F03-903B-8BC915407BFF}'

out="$(wine "$(winepath -w "$probe")" "${!apo_names[@]}" </dev/null 2>&1)"; rc=$?
echo "$out" | tr -d '\r'
[ "$rc" = 0 ] || fail "creating the classes: exit $rc"

wine regsvr32 /s /u "$path" </dev/null >/dev/null 2>&1; rc=$?
[ "$rc" = 0 ] || fail "regsvr32 /s /u exit $rc"
for clsid in "${!apo_names[@]}"; do
    expect_no_key "HKCR\\CLSID\\$clsid"
    expect_value "$apo\\$clsid" FriendlyName "${apo_names[$clsid]}"
done
expect_no_key 'HKCR\AppID\KOR_APO_Omnira.DLL'
expect_no_key 'HKCR\KOR_APO_Omnira.KOR_LFX_APO_Omnira'
expect_no_key 'HKCR\TypeLib\{7FBEFE6C-4533-4E2C-9740-2A7BB520AC16}'

[ "$failures" = 0 ] && echo "regsvr32 round trip passed"
exit $((failures > 0))
