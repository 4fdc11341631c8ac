#!/usr/bin/env bash
# Cross-builds DBIniUpdater.exe with MinGW-w64 and runs black-box tests of it
# under Wine, the way a setup program runs it on Windows.
#
#   bash tests/wine/run.sh [BUILD_DIR]      (default: build-win in the repo)
#
# Needs: cmake, ninja-build, g++-mingw-w64-x86-64, wine, wine64.
# Environment: WINE_TESTS_KEEP=1 keeps the temporary folder for inspection;
# WINE_TESTS_NO_BUILD=1 uses the executable already in BUILD_DIR.
#
# Everything happens in a private temporary folder: the Wine prefix (created
# by this run), HOME, and the prefix's Documents folder, which points to
# a folder of the test. Wine runs with no DISPLAY (MessageBoxW then returns at
# once; the tool's messages are read from standard error) and WINEDEBUG=-all.
# One persistent wineserver serves every run and is stopped at the end by its
# process id. Wine's output goes to files: a pipe can stay open for seconds in
# Wine's helper processes. Exits non-zero when a check fails.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build-win}
case $build in /*) ;; *) build=$PWD/$build ;; esac
start=$(date +%s)

# ---- the executable ----------------------------------------------------------
if [ "${WINE_TESTS_NO_BUILD:-0}" != 1 ]; then
    echo "== cross-build into $build"
    cmake -S "$root" -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DDBINI_WERROR=ON >/dev/null || exit 1
    cmake --build "$build" -j "${WINE_TESTS_JOBS:-2}" || exit 1
fi
exe=$build/DBIniUpdater.exe
[ -f "$exe" ] || { echo "no $exe" >&2; exit 1; }
built=$(date +%s)

# Only system DLLs may be imported: the executable must run on a bare Windows.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z')
for dll in $imports; do
    case $dll in
    KERNEL32.DLL | USER32.DLL | SHELL32.DLL | MPR.DLL | ADVAPI32.DLL | MSVCRT.DLL | UCRTBASE.DLL | API-MS-WIN-CRT-*) ;;
    *) echo "FAIL: DBIniUpdater.exe imports $dll (not a system DLL)" >&2; exit 1 ;;
    esac
done

# ---- a private Wine ------------------------------------------------------------
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wine-tests.XXXXXX") || exit 1
tmp=$(cd "$tmp" && pwd -P)
wineserver_pid=
# The processes of this run's prefix (Wine's helpers, a hung tool), by id.
prefix_pids() {
    local env pid
    for env in /proc/[0-9]*/environ; do
        pid=${env#/proc/}
        pid=${pid%/environ}
        [ "$pid" = "$wineserver_pid" ] && continue
        case $(readlink "/proc/$pid/exe" 2>/dev/null) in
        *wine*) ;;
        *) continue ;;
        esac
        if tr '\0' '\n' <"$env" 2>/dev/null | grep -qxF "WINEPREFIX=$tmp/prefix"; then
            echo "$pid"
        fi
    done
}
cleanup() {
    trap - EXIT INT TERM
    if [ -n "$wineserver_pid" ]; then
        # Ends the prefix's processes and its server.
        wineserver -k >/dev/null 2>&1
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 "$wineserver_pid" 2>/dev/null || break
            sleep 0.2
        done
        kill "$wineserver_pid" 2>/dev/null
        wait "$wineserver_pid" 2>/dev/null
        local left
        left=$(prefix_pids)
        if [ -n "$left" ]; then
            # shellcheck disable=SC2086
            kill -9 $left 2>/dev/null
        fi
        # The server's own directory (Debian's Wine: /tmp/wine-XXXXXX).
        if [ -f "$tmp/prefix/wineserver" ]; then
            local dir
            dir=$(cat "$tmp/prefix/wineserver")
            case $dir in wine-??????) rm -rf "/tmp/$dir" ;; esac
        fi
    fi
    if [ "${WINE_TESTS_KEEP:-0}" = 1 ]; then
        echo "kept $tmp"
    else
        rm -rf "$tmp"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -p "$tmp/home" "$tmp/prefix" "$tmp/docs" "$tmp/out" "$tmp/work"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
export XDG_CACHE_HOME=$tmp/home/.cache
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEARCH=win64
# No Mono or Gecko installer, no menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
# Wine takes its ANSI code page from the locale: C.UTF-8 gives en-US, 1252.
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY LANG LANGUAGE

wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
if [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
fi

echo "== Wine prefix in $tmp/prefix"
wineserver -f -p >"$tmp/out/wineserver.out" 2>"$tmp/out/wineserver.err" &
wineserver_pid=$!
# Wait until the server listens, or wineboot would start a second one. Its
# socket is <root>/server-<device>-<inode of the prefix>/socket; the root is
# /tmp/.wine-<uid>, or with Debian's Wine the directory that it names in
# $WINEPREFIX/wineserver.
server_name=$(printf 'server-%x-%x' "0x$(stat -c %D "$tmp/prefix")" "$(stat -c %i "$tmp/prefix")")
for _ in $(seq 100); do
    if [ -f "$tmp/prefix/wineserver" ]; then
        server_root=/tmp/$(cat "$tmp/prefix/wineserver")
    else
        server_root=/tmp/.wine-$(id -u)
    fi
    [ -S "$server_root/$server_name/socket" ] && break
    kill -0 "$wineserver_pid" 2>/dev/null || break
    sleep 0.1
done
"$wine" wineboot -i >"$tmp/out/wineboot.out" 2>"$tmp/out/wineboot.err" || {
    echo "FAIL: wineboot -i" >&2
    cat "$tmp/out/wineboot.err" >&2
    exit 1
}
# Wine links the profile's Documents to $HOME; point it at the test's folder.
profile=$(find "$tmp/prefix/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n 1)
[ -n "$profile" ] || { echo "FAIL: no user profile in the prefix" >&2; exit 1; }
rm -rf "$profile/Documents"
ln -s "$tmp/docs" "$profile/Documents"
prefix_ready=$(date +%s)

# ---- helpers -----------------------------------------------------------------
failures=0
case_name=
fail() {
    echo "FAIL [$case_name]: $*" >&2
    failures=$((failures + 1))
}

# The Windows path of a Unix path (Wine maps / to Z:).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# lines VAR LINE...: VAR = the lines, each ended by CRLF.
lines() {
    local -n into=$1
    shift
    printf -v into '%s\r\n' "$@"
}

# run_tool NAME EXE [ARGS...]: runs from $tmp/work; output in $tmp/out/NAME.*
run_tool() {
    local name=$1 tool=$2
    shift 2
    case_name=$name
    local t0=$SECONDS
    (cd "$tmp/work" &&
        timeout -k 5 "${WINE_TESTS_RUN_TIMEOUT:-60}" "$wine" "$tool" "$@" \
            >"$tmp/out/$name.out" 2>"$tmp/out/$name.err")
    local rc=$?
    echo "   $name: $((SECONDS - t0)) s"
    [ "$rc" -eq 0 ] || fail "exit code $rc (stderr: $(cat "$tmp/out/$name.err"))"
}

expect_file() { # FILE EXPECTED-FILE
    if [ ! -f "$1" ]; then
        fail "missing $1"
    elif ! cmp -s "$1" "$2"; then
        fail "$1 differs from the expected bytes"
        diff <(od -c "$2") <(od -c "$1") | head -n 20 >&2
    fi
}

expect_text() { # FILE TEXT: the file holds exactly these bytes
    printf '%s' "$2" >"$tmp/expected"
    expect_file "$1" "$tmp/expected"
}

expect_utf16() { # FILE TEXT: the file is UTF-16LE with a mark, holding TEXT
    printf '\xff\xfe' >"$tmp/expected"
    printf '%s' "$2" | iconv -f UTF-8 -t UTF-16LE >>"$tmp/expected"
    expect_file "$1" "$tmp/expected"
}

expect_stderr() { # NAME LINE: exactly this one line, UTF-8 with CRLF
    expect_text "$tmp/out/$1.err" "$2"$'\r\n'
}

expect_stderr_empty() { # NAME
    if [ -s "$tmp/out/$1.err" ]; then
        fail "unexpected standard error: $(cat "$tmp/out/$1.err")"
    fi
}

expect_only_settings_file() { # no temporary or backup file left beside it (the lock stays)
    local left
    left=$(find "$tmp/docs/Quorvel" -mindepth 1 ! -name Quorvel.ini ! -name .Quorvel.ini.lock | head -n 3)
    [ -z "$left" ] || fail "left in the settings folder: $left"
}

reset_docs() {
    rm -rf "$tmp/docs/Quorvel"
}

user_ini=$tmp/docs/Quorvel/Quorvel.ini
write_user_ini() { # BYTES
    mkdir -p "$tmp/docs/Quorvel"
    printf '%s' "$1" >"$user_ini"
}

# The setup folder: the executable and its newdbs.ini.
setup=$tmp/setup
mkdir -p "$setup"
cp "$exe" "$setup/DBIniUpdater.exe"
tool=$setup/DBIniUpdater.exe
W=$(winpath "$tmp")

lines installer_dbs '[DATABASES]' \
    '0,Sales,0=,0' \
    '1,Stock,1=data\stock.mdb,Stock db,20,1' \
    '0,Extra,2=\extra.mdb,,30,1'

# ---- cases -------------------------------------------------------------------
echo "== runs"

# Old layout: the installer's tree is merged into the user's DATABASES, which
# is rewritten in its place; the other sections stay. Both files are ANSI
# (1252): the installer's folder \xc4RZTE matches the user's \xe4rzte through
# CharLowerBuffW and keeps the user's spelling, and the file stays ANSI.
reset_docs
lines installer '[DATABASES]' $'0,\xc4RZTE,0=,0' \
    '1,Stock,1=data\stock.mdb,Stock db,20,1' \
    '0,Extra,2=\extra.mdb,,30,1'
printf '%s' "$installer" >"$setup/newdbs.ini"
lines before $'; Quorvel settings caf\xe9' \
    '[INFO]' 'DatabaseManager=0' \
    '[DATABASES]' $'0,\xe4rzte,0=,0' '1,Orders,1=C:\Data\orders.mdb,Ledger,12,1' \
    '0,Local,2=C:\Data\local.mdb,,7,1' \
    '[Other]' 'key=value'
write_user_ini "$before"
run_tool old-layout "$tool"
expect_stderr_empty old-layout
lines after $'; Quorvel settings caf\xe9' \
    '[INFO]' 'DatabaseManager=0' \
    '[DATABASES]' $'0,\xe4rzte,0=,0' '1,Orders,1=C:\Data\orders.mdb,Ledger,12,1' \
    "1,Stock,2=$W\\setup\\data\\stock.mdb,Stock db,20,1" \
    '0,Local,3=C:\Data\local.mdb,,7,1' \
    "0,Extra,4=$W\\setup\\extra.mdb,,30,1" \
    '[Other]' 'key=value'
expect_text "$user_ini" "$after"
expect_only_settings_file

# A settings file that is no file (a directory of that name): the run ends
# with the error and its reason on standard error and leaves nothing behind.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
mkdir -p "$user_ini"
run_tool unwritable "$tool"
grep -q '^DBIniUpdater: Unable to read .*\\Quorvel\\Quorvel.ini (not a regular file)' "$tmp/out/unwritable.err" ||
    fail "no read error with its reason on standard error: $(cat "$tmp/out/unwritable.err")"
[ -d "$user_ini" ] || fail "the directory in the settings file's place changed"
expect_only_settings_file

# Current layout: DATABASES_ADDITIONS is added, DATABASES stays, and the
# broadcast succeeds (no message).
reset_docs
lines before '[INFO]' 'DatabaseManager=1' '[DATABASES]' '0,Mine,0=C:\Data\mine.mdb,,5,1'
write_user_ini "$before"
run_tool current-layout "$tool"
expect_stderr_empty current-layout
lines after '' '[DATABASES_ADDITIONS]' '0,Sales,0=,0' \
    "1,Stock,1=$W\\setup\\data\\stock.mdb,Stock db,20,1" \
    "0,Extra,2=$W\\setup\\extra.mdb,,30,1"
expect_text "$user_ini" "$before$after"
expect_only_settings_file

# An empty source directory ends the run before anything happens.
reset_docs
run_tool empty-source "$tool" "" 2
[ -e "$tmp/docs/Quorvel" ] && fail "an empty source directory created the settings folder"

# A forced current layout with no settings folder: the folder is created and
# the new file is ANSI with CRLF line ends.
reset_docs
run_tool new-file "$tool" "$W\\setup" 2
expect_stderr_empty new-file
lines after '[DATABASES_ADDITIONS]' '0,Sales,0=,0' \
    "1,Stock,1=$W\\setup\\data\\stock.mdb,Stock db,20,1" \
    "0,Extra,2=$W\\setup\\extra.mdb,,30,1"
expect_text "$user_ini" "$after"
expect_only_settings_file

# Servers: the installer's list is merged into the user's section in its
# place; a run without databases leaves DATABASES as it was.
reset_docs
lines installer '[CloudServerItems]' \
    '0,North,0="n1","n2","","",8443,"","","","",1' \
    '0,South,1=s1,s2,,,$50,,,,x,2'
printf '%s' "$installer" >"$setup/newdbs.ini"
lines before '[INFO]' 'DatabaseManager=0' \
    '[CloudServerItems]' '0,North,0="old1","old2","","",80,"","","","",0' \
    '0,West,1="w1","w2","","",81,"","","","",0' \
    '[DATABASES]' '0,Mine,0=C:\Data\mine.mdb,,5,1'
write_user_ini "$before"
run_tool servers "$tool"
expect_stderr_empty servers
lines after '[INFO]' 'DatabaseManager=0' \
    '[CloudServerItems]' '0,North,0="n1","n2","","",8443,"","","","",1' \
    '0,West,1="w1","w2","","",81,"","","","",0' \
    '0,South,2="s1","s2","","",80,"","","","x",2' \
    '[DATABASES]' '0,Mine,0=C:\Data\mine.mdb,,5,1'
expect_text "$user_ini" "$after"
expect_only_settings_file

# No newdbs.ini: the message names its full Windows path; the settings folder
# is created all the same, the file is not.
reset_docs
rm -f "$setup/newdbs.ini"
run_tool missing-installer "$tool"
expect_stderr missing-installer "Error! Could not locate file: $W\\setup\\newdbs.ini"
[ -d "$tmp/docs/Quorvel" ] || fail "the settings folder was not created"
[ -e "$user_ini" ] && fail "the settings file was created"

# An unsupported layout version: the message, and the file stays as it was.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
lines before '[INFO]' 'DatabaseManager=2' '[DATABASES]' '0,Mine,0=C:\Data\mine.mdb,,5,1'
write_user_ini "$before"
run_tool unsupported "$tool"
expect_stderr unsupported "Error! Unsupported database version number!"
expect_text "$user_ini" "$before"
expect_only_settings_file

# The source directory as a relative path and as a Z:\ path (without and with
# a trailing backslash): relative database paths are joined to it.
mkdir -p "$tmp/work/src"
lines after '[DATABASES_ADDITIONS]' '0,Sales,0=,0' \
    "1,Stock,1=$W\\work\\src\\data\\stock.mdb,Stock db,20,1" \
    "0,Extra,2=$W\\work\\src\\extra.mdb,,30,1"
for form in "relative:src" "drive:$W\\work\\src" "drive-backslash:$W\\work\\src\\"; do
    reset_docs
    run_tool "source-${form%%:*}" "$tool" "${form#*:}" 2
    expect_stderr_empty "source-${form%%:*}"
    expect_text "$user_ini" "$after"
done

# A folder name outside the ANSI code page (Devanagari and Greek) as the
# source directory: the argument arrives whole and the stored paths keep every
# character, so the file becomes UTF-16LE with a mark.
other=$'\xe0\xa4\xa1\xe0\xa5\x87\xe0\xa4\x9f\xe0\xa4\xbe_\xce\xa9'
mkdir -p "$tmp/work/$other"
reset_docs
run_tool unicode-source "$tool" "$W\\work\\$other" 2
expect_stderr_empty unicode-source
lines after '[DATABASES_ADDITIONS]' '0,Sales,0=,0' \
    "1,Stock,1=$W\\work\\$other\\data\\stock.mdb,Stock db,20,1" \
    "0,Extra,2=$W\\work\\$other\\extra.mdb,,30,1"
expect_utf16 "$user_ini" "$after"
expect_only_settings_file

# The same kind of folder as the program directory: the executable's path
# comes from GetModuleFileNameW and newdbs.ini is found beside it. No
# settings file yet: the old layout creates DATABASES.
mkdir -p "$tmp/$other"
cp "$exe" "$tmp/$other/DBIniUpdater.exe"
printf '%s' "$installer_dbs" >"$tmp/$other/newdbs.ini"
reset_docs
run_tool unicode-program "$tmp/$other/DBIniUpdater.exe"
expect_stderr_empty unicode-program
lines after '[DATABASES]' '0,Sales,0=,0' \
    "1,Stock,1=$W\\$other\\data\\stock.mdb,Stock db,20,1" \
    "0,Extra,2=$W\\$other\\extra.mdb,,30,1"
expect_utf16 "$user_ini" "$after"
expect_only_settings_file

# A settings file that is a symbolic link: the link stays, its target gets
# the new content.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
mkdir -p "$tmp/docs/Quorvel" "$tmp/real"
lines before '[INFO]' 'DatabaseManager=0'
printf '%s' "$before" >"$tmp/real/target.ini"
ln -s ../../real/target.ini "$user_ini"
run_tool symlink "$tool"
expect_stderr_empty symlink
if [ -L "$user_ini" ] && [ "$(readlink "$user_ini")" = ../../real/target.ini ]; then
    lines after '' '[DATABASES]' '0,Sales,0=,0' \
        "1,Stock,1=$W\\setup\\data\\stock.mdb,Stock db,20,1" \
        "0,Extra,2=$W\\setup\\extra.mdb,,30,1"
    expect_text "$tmp/real/target.ini" "$before$after"
else
    fail "the settings file is no longer the symbolic link"
fi
expect_only_settings_file
left=$(find "$tmp/real" -mindepth 1 ! -name target.ini ! -name .target.ini.lock | head -n 3)
[ -z "$left" ] || fail "left beside the link's target: $left"

# --version prints to standard output and touches nothing.
reset_docs
run_tool version "$tool" --version
expect_stderr_empty version
grep -q '^DBIniUpdater [0-9]' "$tmp/out/version.out" || fail "no version on standard output"
[ -e "$tmp/docs/Quorvel" ] && fail "--version created the settings folder"

# ---- result ------------------------------------------------------------------
end=$(date +%s)
echo "== Windows part: build $((built - start)) s, prefix $((prefix_ready - built)) s," \
    "runs $((end - prefix_ready)) s, total $((end - start)) s"
if [ "$failures" -ne 0 ]; then
    echo "$failures Wine check(s) failed" >&2
    exit 1
fi
echo "All Wine checks passed."
