#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Checks of the cross-built Windows executable itself, apart from what its
# runs do (tests/wine/run.sh runs those, and calls this first):
#
#   bash scripts/check-windows-exe.sh BUILD_DIR [OUT_DIR]
#
# - it imports only system DLLs: it must run on a bare Windows;
# - every file call of the Windows backend takes its path through LongPath
#   (src/platform/PlatformWindows.cpp);
# - its version resource, read back the way Explorer and setup programs read
#   it, holds the version that --version prints;
# - its application manifest, read back as the loader finds it, runs it as its
#   caller, names the Windows versions and long paths, and leaves the ANSI
#   code page alone.
#
# The resources are read under Wine by tests/wine/probe.c: in the caller's
# prefix when DBINI_WINE names the Wine loader to run with the environment's
# WINEPREFIX (run.sh does so), else in a private temporary prefix
# (tests/wine/prefix.sh). What the checks read is left in OUT_DIR if given.
# Needs: g++-mingw-w64-x86-64 (its objdump and gcc), wine, wine64, xmllint
# (libxml2-utils). Exits non-zero when a check fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: bash scripts/check-windows-exe.sh BUILD_DIR [OUT_DIR]" >&2; exit 2; }
build=$1
case $build in /*) ;; *) build=$PWD/$build ;; esac
exe=$build/DBIniUpdater.exe
[ -f "$exe" ] || { echo "no $exe" >&2; exit 1; }

failures=0
check=
fail() {
    echo "FAIL [$check]: $*" >&2
    failures=$((failures + 1))
}

# Only system DLLs may be imported: the executable must run on a bare Windows.
check=imports
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]')
[ -n "$imports" ] || fail "no import list read from $exe"
for dll in $imports; do
    case $dll in
    KERNEL32.DLL | USER32.DLL | SHELL32.DLL | OLE32.DLL | MPR.DLL | ADVAPI32.DLL | MSVCRT.DLL | UCRTBASE.DLL | API-MS-WIN-CRT-*) ;;
    *) fail "DBIniUpdater.exe imports $dll (not a system DLL)" ;;
    esac
done

# Every file call of the Windows backend takes its path through LongPath,
# which gives a long path its "\\?\" form: a call that takes W(path) would
# fail on a path of MAX_PATH characters or more where long paths are off.
check='long-path-calls'
calls='CreateFileW|CreateDirectoryW|RemoveDirectoryW|GetFileAttributesW|GetFileAttributesExW'
calls+='|SetFileAttributesW|DeleteFileW|MoveFileW|MoveFileExW|ReplaceFileW|CopyFileW|FindFirstFileW'
backend=$root/src/platform/PlatformWindows.cpp
[ -f "$backend" ] || fail "no $backend"
bare=$(grep -nE "\b($calls)\(.*\bW\(" "$backend")
[ -z "$bare" ] || fail "PlatformWindows.cpp hands a file call a path without LongPath:"$'\n'"$bare"

# ---- the resources, read under Wine --------------------------------------------
scratch=$(mktemp -d "${TMPDIR:-/tmp}/check-windows-exe.XXXXXX") || exit 1
scratch=$(cd "$scratch" && pwd -P)
out=${2:-$scratch/out}
mkdir -p "$out" || exit 1
tmp=$scratch
# shellcheck source=../tests/wine/prefix.sh
. "$root/tests/wine/prefix.sh"
cleanup() {
    trap - EXIT INT TERM
    wine_prefix_stop
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
if [ -n "${DBINI_WINE:-}" ]; then
    wine=$DBINI_WINE
else
    wine_prefix_start || exit 1
fi
probe=$scratch/probe.exe
x86_64-w64-mingw32-gcc -municode -O2 -Wall -Wextra -Werror -o "$probe" "$root/tests/wine/probe.c" \
    -ladvapi32 -lversion || exit 1
winpath() { printf 'Z:%s' "${1//\//\\}"; }
in_wine() { # PROGRAM ARGS...: run from the scratch folder; standard error dropped
    (cd "$scratch" && timeout -k 5 "${WINE_TESTS_RUN_TIMEOUT:-60}" "$wine" "$@" 2>/dev/null)
}

# The version resource, read back the way Explorer and setup programs read it
# (GetFileVersionInfoW, VerQueryValueW), holds the version that --version
# prints: the strings as printed, the fixed numbers padded to four parts.
check='version-resource'
in_wine "$exe" --version >"$out/version.out"
version=$(tr -d '\r' <"$out/version.out" | sed -n 's/^DBIniUpdater //p')
[ -n "$version" ] || fail "--version printed no version: $(cat "$out/version.out")"
fixed=$version
while [[ $fixed =~ ^[0-9]+(\.[0-9]+){0,2}$ ]]; do fixed+=.0; done
if ! in_wine "$probe" version "$(winpath "$exe")" >"$out/version-resource.out"; then
    fail "no version resource"
else
    for line in "FixedFileVersion=$fixed" "FixedProductVersion=$fixed" "FileVersion=$version" \
        "ProductVersion=$version" "OriginalFilename=DBIniUpdater.exe" "ProductName=DBIniUpdater" \
        "InternalName=DBIniUpdater" 'CompanyName=.' 'FileDescription=.' 'LegalCopyright=Copyright .'; do
        grep -q "^$line" "$out/version-resource.out" ||
            fail "no $line in the version resource: $(cat "$out/version-resource.out")"
    done
fi

# The application manifest, read back as the loader finds it (resource 1 of
# type RT_MANIFEST): well-formed XML that runs the tool as its caller, names
# Windows 7 to 11 and long paths (each in the namespace Windows reads it in),
# and leaves the ANSI code page alone (no activeCodePage).
check=manifest
manifest=$out/manifest.xml
xpath() { xmllint --xpath "$1" "$manifest" 2>/dev/null; }
element() { # LOCAL-NAME NAMESPACE
    printf '//*[local-name()="%s" and namespace-uri()="%s"]' "$1" "$2"
}
if ! in_wine "$probe" manifest "$(winpath "$exe")" >"$manifest"; then
    fail "no application manifest"
elif ! xmllint --noout "$manifest" 2>"$out/manifest.err"; then
    fail "the manifest is no well-formed XML: $(cat "$out/manifest.err")"
else
    [ "$(xpath "string($(element requestedExecutionLevel urn:schemas-microsoft-com:asm.v3)/@level)")" = asInvoker ] ||
        fail "requestedExecutionLevel is not asInvoker"
    [ "$(xpath "string($(element longPathAware http://schemas.microsoft.com/SMI/2016/WindowsSettings))")" = true ] ||
        fail "longPathAware is not true"
    [ "$(xpath 'count(//*[local-name()="activeCodePage"])')" = 0 ] || fail "the manifest sets activeCodePage"
    ids=$(xpath "$(element supportedOS urn:schemas-microsoft-com:compatibility.v1)/@Id" |
        tr -s ' ' '\n' | sed -n 's/^Id="\(.*\)"$/\1/p' | sort | tr '\n' ' ')
    # Windows 7, 8, 8.1, and 10 with 11
    expected_ids=$(printf '%s\n' '{35138b9a-5d96-4fbd-8e2d-a2440225f93a}' \
        '{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}' '{1f676c76-80e1-4239-95bb-83d0f6d0da78}' \
        '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}' | sort | tr '\n' ' ')
    [ "$ids" = "$expected_ids" ] || fail "supportedOS: $ids"
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) of DBIniUpdater.exe failed" >&2
    exit 1
fi
echo "DBIniUpdater.exe: imports, file calls, version resource and manifest as they should be."
