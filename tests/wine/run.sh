#!/usr/bin/env bash
# Cross-builds DBIniUpdater.exe with MinGW-w64 and runs black-box tests of it
# under Wine, the way a setup program runs it on Windows: first the case
# folders of tests/cases (which the POSIX black-box tests run too), then what
# only Windows has: the command line as one string, ANSI and UTF-16 files,
# what the profile functions read, file attributes, links, locks and DACLs as
# Windows sees them, long paths and the executable's resources.
#
#   bash tests/wine/run.sh [BUILD_DIR]      (default: build-win in the repo)
#
# Needs: cmake, ninja-build, g++-mingw-w64-x86-64 (its gcc also builds the
# launcher, tests/wine/launch.c), wine, wine64, xmllint (libxml2-utils).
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
# The probe reads the settings file the way the desktop application does.
probe=$build/wine-probe.exe
x86_64-w64-mingw32-gcc -municode -O2 -Wall -Wextra -Werror -o "$probe" "$root/tests/wine/probe.c" \
    -ladvapi32 -lversion || exit 1
built=$(date +%s)

# Only system DLLs may be imported: the executable must run on a bare Windows.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z')
for dll in $imports; do
    case $dll in
    KERNEL32.DLL | USER32.DLL | SHELL32.DLL | OLE32.DLL | MPR.DLL | ADVAPI32.DLL | MSVCRT.DLL | UCRTBASE.DLL | API-MS-WIN-CRT-*) ;;
    *) echo "FAIL: DBIniUpdater.exe imports $dll (not a system DLL)" >&2; exit 1 ;;
    esac
done

# Every file call of the Windows backend takes its path through LongPath,
# which gives a long path its "\\?\" form: a call that takes W(path) would
# fail on a path of MAX_PATH characters or more where long paths are off.
calls='CreateFileW|CreateDirectoryW|RemoveDirectoryW|GetFileAttributesW|GetFileAttributesExW'
calls+='|SetFileAttributesW|DeleteFileW|MoveFileW|MoveFileExW|ReplaceFileW|CopyFileW|FindFirstFileW'
bare=$(grep -nE "\b($calls)\(.*\bW\(" "$root/src/platform/PlatformWindows.cpp")
if [ -n "$bare" ]; then
    echo "FAIL: PlatformWindows.cpp hands a file call a path without LongPath:" >&2
    echo "$bare" >&2
    exit 1
fi

# ---- a private Wine ------------------------------------------------------------
tmp=$(mktemp -d "${TMPDIR:-/tmp}/wine-tests.XXXXXX") || exit 1
tmp=$(cd "$tmp" && pwd -P)
# shellcheck source=prefix.sh
. "$root/tests/wine/prefix.sh"
# A folder made immutable by a check (chattr +i), made writable again on the
# way out so that it can be removed.
immutable=
cleanup() {
    trap - EXIT INT TERM
    [ -n "$immutable" ] && chattr -i "$immutable" 2>/dev/null
    wine_prefix_stop
    if [ "${WINE_TESTS_KEEP:-0}" = 1 ]; then
        echo "kept $tmp"
    else
        rm -rf "$tmp"
    fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# The current folder of the runs, with the source folder the cases name
# "src" (a run refuses one that does not exist).
mkdir -p "$tmp/work/src"
wine_prefix_start || exit 1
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

# run_tool_status NAME RC EXE [ARGS...]: runs EXE from $tmp/work, which is
# to exit with RC; output in $tmp/out/NAME.*
run_tool_status() {
    local name=$1 want=$2 exe=$3
    shift 3
    case_name=$name
    local t0=$SECONDS
    (cd "$tmp/work" &&
        timeout -k 5 "${WINE_TESTS_RUN_TIMEOUT:-60}" "$wine" "$exe" "$@" \
            >"$tmp/out/$name.out" 2>"$tmp/out/$name.err")
    local rc=$?
    echo "   $name: $((SECONDS - t0)) s"
    [ "$rc" -eq "$want" ] || fail "exit code $rc, not $want (stderr: $(cat "$tmp/out/$name.err"))"
}

# run_tool NAME EXE [ARGS...]: a run that is to exit with 0.
run_tool() {
    local name=$1
    shift
    run_tool_status "$name" 0 "$@"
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

expect_only_settings_file() { # no temporary, backup or lock file left beside it
    local left
    left=$(find "$tmp/docs/Quorvel" -mindepth 1 ! -name Quorvel.ini | head -n 3)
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

# ---- the case folders ------------------------------------------------------------
# Every folder of tests/cases (tests/cases/README.md), as the C++ test
# CaseFolders runs them on POSIX: the tool in $setup with the case's
# newdbs.ini, run twice from $tmp/work. Here {SETUP} and {WORK} are those
# folders' Windows paths, {SETTINGS} the settings file as the tool names it,
# and what the tool prints, like a settings file it creates, has CRLF line ends.
echo "== case folders"
profile=$(find "$tmp/prefix/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n 1)
settings_path="C:\\users\\$(basename "$profile")\\Documents\\Quorvel\\Quorvel.ini"

# fill_in VAR TEXT: VAR = TEXT with its places filled in ({SETUP/a/b} is the
# setup folder's path, then \a\b).
fill_in() {
    local -n into=$1
    local text=$2 out='' head inside place
    while [[ $text == *'{'*'}'* ]]; do
        head=${text%%\{*}
        text=${text#*\{}
        inside=${text%%\}*}
        text=${text#*\}}
        case ${inside%%/*} in
        SETUP) place=$W\\setup ;;
        WORK) place=$W\\work ;;
        SETTINGS) place=$settings_path ;;
        *) out+="$head{$inside}" && continue ;;
        esac
        if [[ $inside == */* ]]; then
            place+=\\${inside#*/}
            place=${place//\//\\}
        fi
        out+=$head$place
    done
    into=$out$text
}

# case_text VAR FILE: VAR = the file's bytes, places filled in; nothing when
# there is no such file.
case_text() {
    local -n text_into=$1
    local raw=
    [ -f "$2" ] && IFS= read -r -d '' raw <"$2"
    fill_in text_into "$raw"
}

crlf() { # VAR: its LF line ends become CRLF
    local -n text=$1
    text=${text//$'\n'/$'\r\n'}
}

for dir in "$root"/tests/cases/*/; do
    dir=${dir%/}
    name=case-$(basename "$dir")
    reset_docs
    rm -f "$setup/newdbs.ini"
    [ -f "$dir/newdbs.ini" ] && cp "$dir/newdbs.ini" "$setup/newdbs.ini"
    if [ -d "$dir/before.ini" ]; then
        mkdir -p "$user_ini"
    elif [ -f "$dir/before.ini" ]; then
        case_text before "$dir/before.ini"
        write_user_ini "$before"
    fi
    args=()
    if [ -f "$dir/args" ]; then
        mapfile -t args <"$dir/args"
        for i in "${!args[@]}"; do
            fill_in "args[$i]" "${args[$i]%$'\r'}"
        done
    fi
    want=0
    [ -f "$dir/exit" ] && want=$(tr -d '[:space:]' <"$dir/exit")
    case_text out "$dir/stdout"
    crlf out
    case_text err "$dir/stderr"
    crlf err
    case_text after "$dir/after.ini"
    [ -e "$dir/before.ini" ] || crlf after # a new file
    for run in 1 2; do # the second run changes nothing
        run_tool_status "$name-$run" "$want" "$tool" "${args[@]}"
        expect_text "$tmp/out/$name-$run.out" "$out"
        expect_text "$tmp/out/$name-$run.err" "$err"
        if [ -f "$dir/no-folder" ]; then
            [ -e "$tmp/docs/Quorvel" ] && fail "the settings folder was created"
            continue
        fi
        [ -d "$tmp/docs/Quorvel" ] || fail "no settings folder"
        expect_only_settings_file
        if [ -d "$dir/after.ini" ]; then
            [ -d "$user_ini" ] || fail "the settings file is no longer a folder"
        elif [ -f "$dir/after.ini" ]; then
            expect_text "$user_ini" "$after"
        else
            [ -e "$user_ini" ] && fail "the settings file was created"
        fi
    done
done

# ---- runs ----------------------------------------------------------------------
echo "== runs"

# ANSI (1252) files in the old layout: the installer's folder \xc4RZTE matches
# the user's \xe4rzte through CharLowerBuffW and keeps the user's spelling,
# and the file stays ANSI.
reset_docs
lines installer '[DATABASES]' $'0,\xc4RZTE,0=,0' '1,Stock,1=data\stock.mdb,Stock db,20,1'
printf '%s' "$installer" >"$setup/newdbs.ini"
lines before $'; Quorvel settings caf\xe9' '[INFO]' 'DatabaseManager=0' \
    '[DATABASES]' $'0,\xe4rzte,0=,0' '1,Orders,1=C:\Data\orders.mdb,Ledger,12,1'
write_user_ini "$before"
run_tool ansi "$tool"
expect_stderr_empty ansi
lines after $'; Quorvel settings caf\xe9' '[INFO]' 'DatabaseManager=0' \
    '[DATABASES]' $'0,\xe4rzte,0=,0' '1,Orders,1=C:\Data\orders.mdb,Ledger,12,1' \
    "1,Stock,2=$W\\setup\\data\\stock.mdb,Stock db,20,1"
expect_text "$user_ini" "$after"
expect_only_settings_file

# The source directory as a Z:\ path, without and with a trailing backslash:
# relative database paths are joined to it.
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
mkdir -p "$tmp/work/src"
lines after '[DATABASES_ADDITIONS]' '0,Sales,0=,0' \
    "1,Stock,1=$W\\work\\src\\data\\stock.mdb,Stock db,20,1" \
    "0,Extra,2=$W\\work\\src\\extra.mdb,,30,1"
for form in "drive:$W\\work\\src" "drive-backslash:$W\\work\\src\\"; do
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
left=$(find "$tmp/real" -mindepth 1 ! -name target.ini | head -n 3)
[ -z "$left" ] || fail "left beside the link's target: $left"

# A section with two headers: the profile functions read only the first, so
# the tool's new keys must go there for the desktop application to see them.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
lines before '[INFO]' 'DatabaseManager=1' '[DATABASES_ADDITIONS]' '0,Old,0=,0' \
    '[Other]' 'x=1' '[DATABASES_ADDITIONS]' '1,Older,0=,0'
write_user_ini "$before"
run_tool repeated-headers "$tool"
expect_stderr_empty repeated-headers
(cd "$tmp/work" && "$wine" "$probe" get "$W\\docs\\Quorvel\\Quorvel.ini" DATABASES_ADDITIONS \
    '1,Stock,1' >"$tmp/out/probe.out" 2>/dev/null)
expect_text "$tmp/out/probe.out" "$W\\setup\\data\\stock.mdb,Stock db,20,1"

# A hidden settings file stays hidden when the tool replaces it.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
lines before '[INFO]' 'DatabaseManager=1'
write_user_ini "$before"
(cd "$tmp/work" && "$wine" "$probe" hide "$W\\docs\\Quorvel\\Quorvel.ini" >/dev/null 2>&1) ||
    fail "cannot hide the settings file"
run_tool hidden "$tool"
expect_stderr_empty hidden
grep -q DATABASES_ADDITIONS "$user_ini" || fail "the hidden settings file was not updated"
(cd "$tmp/work" && "$wine" "$probe" hidden "$W\\docs\\Quorvel\\Quorvel.ini" >"$tmp/out/probe.out" 2>/dev/null)
expect_text "$tmp/out/probe.out" hidden

# The command line exactly as a setup program writes it, through a launcher
# (Wine's own `wine prog args` quotes the arguments again). The program and
# newdbs.ini sit in a folder with a blank, and the source folder is given the
# way a setup script gives its own folder, "%~dp0": quoted, with a trailing
# backslash before the closing quote. A quote only toggles quoting, so that
# backslash is part of the folder and the layout argument after it counts.
launcher=$tmp/launch.exe
x86_64-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -Werror -municode \
    -o "$launcher" "$root/tests/wine/launch.c" || { echo "FAIL: cannot build the launcher" >&2; exit 1; }
# run_line NAME LINE: runs LINE (program first) as the command line.
run_line() {
    printf '%s' "$2" >"$tmp/out/$1.cmdline"
    run_tool "$1" "$launcher" "$(winpath "$tmp/out/$1.cmdline")"
}
mkdir -p "$tmp/Setup Files"
cp "$exe" "$tmp/Setup Files/DBIniUpdater.exe"
printf '%s' "$installer_dbs" >"$tmp/Setup Files/newdbs.ini"
S="$W\\Setup Files"
program="\"$S\\DBIniUpdater.exe\""
# name | arguments after the program | DatabaseManager in the settings file |
# the section written | the folder the relative paths are joined to
while IFS='|' read -r name arguments manager section source; do
    reset_docs
    lines before '[INFO]' "DatabaseManager=$manager" '[Other]' 'key=value'
    write_user_ini "$before"
    run_line "$name" "$program $arguments"
    expect_stderr_empty "$name"
    lines after '' "[$section]" '0,Sales,0=,0' \
        "1,Stock,1=$source\\data\\stock.mdb,Stock db,20,1" \
        "0,Extra,2=$source\\extra.mdb,,30,1"
    expect_text "$user_ini" "$before$after"
    expect_only_settings_file
done <<CASES
line-dp0|"$S\\"|0|DATABASES|$S
line-dp0-layout|"$S\\" 2|0|DATABASES_ADDITIONS|$S
line-dp0-old-layout|"$S\\" 1|1|DATABASES|$S
line-unquoted-backslash|$W\\setup\\|1|DATABASES_ADDITIONS|$W\\setup
line-quoted|"$S"|1|DATABASES_ADDITIONS|$S
line-mid-quotes|$W\\Setup" "Files\\ 2|0|DATABASES_ADDITIONS|$S
line-mid-quote-after-backslash|$W\\"Setup Files"\\ 1|1|DATABASES|$S
CASES

# An empty quoted source folder: nothing is written, and the diagnostic line.
reset_docs
lines before '[INFO]' 'DatabaseManager=0' '[Other]' 'key=value'
write_user_ini "$before"
run_line line-empty-source "$program \"\" 2"
expect_stderr line-empty-source "DBIniUpdater: The source directory is empty"
expect_text "$user_ini" "$before"
expect_only_settings_file

# --version prints to standard output and touches nothing.
reset_docs
run_tool version "$tool" --version
expect_stderr_empty version
grep -q '^DBIniUpdater [0-9]' "$tmp/out/version.out" || fail "no version on standard output"
[ -e "$tmp/docs/Quorvel" ] && fail "--version created the settings folder"

# ---- options -------------------------------------------------------------------
echo "== options"

# --dry-run: the diff of an ANSI CRLF settings file reaches a redirected
# standard output byte for byte (no line-end translation; the headers name
# the file without its drive letter), the file and its
# folder stay as they were (no lock file), and patch turns a copy of the file
# into what the real run writes.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
lines before $'; caf\xe9' '[INFO]' 'DatabaseManager=0' '[DATABASES]' '0,Mine,0=C:\Data\mine.mdb,,5,1'
write_user_ini "$before"
run_tool dry-run "$tool" --dry-run
expect_stderr_empty dry-run
expect_text "$user_ini" "$before"
expect_only_settings_file
[ -e "$tmp/docs/Quorvel/.Quorvel.ini.lock" ] && fail "the dry run created the lock file"
head -n 2 "$tmp/out/dry-run.out" | grep -c '^--- a/users/.*/Quorvel/Quorvel\.ini$\|^+++ b/users/.*/Quorvel/Quorvel\.ini$' |
    grep -qx 2 || fail "diff headers: $(head -n 2 "$tmp/out/dry-run.out" | od -c | head -n 5)"
printf '%s' "$before" >"$tmp/patched.ini"
patch --quiet --batch "$tmp/patched.ini" -i "$tmp/out/dry-run.out" >/dev/null 2>&1 ||
    fail "patch did not apply the dry run's diff"
run_tool dry-run-real "$tool"
expect_file "$tmp/patched.ini" "$user_ini"

# A dry run that would turn the ANSI file into UTF-16LE (a folder name outside
# the code page): the diff of the text in UTF-8, after a line that says so.
reset_docs
printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
lines before '[INFO]' 'DatabaseManager=1'
write_user_ini "$before"
run_tool dry-run-utf16 "$tool" --dry-run "$W\\work\\$other" 2
expect_stderr_empty dry-run-utf16
expect_text "$user_ini" "$before"
head -n 1 "$tmp/out/dry-run-utf16.out" |
    grep -q '^# C:\\users\\.*\\Quorvel\\Quorvel\.ini becomes UTF-16LE text: below is the diff' ||
    fail "no note on UTF-16: $(head -n 1 "$tmp/out/dry-run-utf16.out")"
grep -qF "+1,Stock,1=$W\\work\\$other\\data\\stock.mdb,Stock db,20,1"$'\r' "$tmp/out/dry-run-utf16.out" ||
    fail "the UTF-16 dry run does not show the new line: $(cat "$tmp/out/dry-run-utf16.out")"

# --log: the message with its UTC time, in CRLF lines, appended to.
reset_docs
rm -f "$setup/newdbs.ini" "$tmp/work/run.log"
for run in 1 2; do
    run_tool "log-$run" "$tool" --log "$W\\work\\run.log"
    expect_stderr "log-$run" "Error! Could not locate file: $W\\setup\\newdbs.ini"
done
grep -qxE "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z Error! Could not locate file: .*\\\\setup\\\\newdbs\.ini"$'\r' \
    "$tmp/work/run.log" || fail "log: $(od -c "$tmp/work/run.log" | head -n 5)"
[ "$(grep -c 'Could not locate file' "$tmp/work/run.log")" = 2 ] || fail "the log was not appended to"

# ---- long paths ----------------------------------------------------------------
echo "== long paths"

# Folders whose Windows paths have over 300 characters: a source folder, a
# Documents folder, and a setup folder with the tool and its newdbs.ini. The
# Documents folder comes from a stand-in for shell32.dll beside the tool
# (tests/wine/documents.c): Wine's own shell32 gives a known folder of
# MAX_PATH characters or more as the default one. The run writes its files
# there as anywhere else, and says on standard error, once for each path,
# which paths the desktop application's profile functions cannot open
# (MAX_PATH characters or more); where they can open the settings file, they
# read what the run wrote.
stand_in=$tmp/shell32.dll
x86_64-w64-mingw32-gcc -shared -std=c11 -O2 -Wall -Wextra -Werror -o "$stand_in" \
    "$root/tests/wine/documents.c" -lole32 || { echo "FAIL: cannot build the shell32 stand-in" >&2; exit 1; }
segment() { printf "$1%.0s" $(seq 60); }
long=$tmp/long/$(segment a)/$(segment b)/$(segment c)/$(segment d)/$(segment e)
L=$(winpath "$long")
mkdir -p "$long/source" "$long/docs"
for dir in "$tmp/short-setup" "$long/setup"; do
    mkdir -p "$dir"
    cp "$exe" "$dir/DBIniUpdater.exe"
    cp "$stand_in" "$dir/shell32.dll"
    printf '%s' "$installer_dbs" >"$dir/newdbs.ini"
done
add_warning() { # VAR PATH: appends to VAR the line that warns of PATH
    local -n into=$1
    into+="DBIniUpdater: warning: $2 is longer than 259 characters: the desktop application cannot open it"$'\r\n'
}

# long_case NAME SETUP_DIR DOCUMENTS_DIR SOURCE WARNED EXISTING [OPTION...]: a run
# of SETUP_DIR's tool with the Unix folder DOCUMENTS_DIR as the Documents
# folder and the Windows folder SOURCE as the source folder, in the current
# layout. WARNED: "settings", "databases" or both, the paths warned of.
# EXISTING: 1 when the settings file is there before (else its folder is not).
long_case() {
    local name=$1 setup_dir=$2 docs_dir=$3 source=$4 warned=$5 existing=$6
    shift 6
    local folder=$docs_dir/Quorvel
    local settings
    settings=$(winpath "$folder/Quorvel.ini")
    local stock="$source\\data\\stock.mdb" extra="$source\\extra.mdb"
    local before='' expected_err=''
    rm -rf "$folder"
    if [ "$existing" = 1 ]; then
        lines before '[INFO]' 'DatabaseManager=1' '[Other]' 'key=value'
        mkdir -p "$folder"
        printf '%s' "$before" >"$folder/Quorvel.ini"
        before+=$'\r\n'
    fi
    case $warned in *settings*) add_warning expected_err "$settings" ;; esac
    case $warned in *databases*) add_warning expected_err "$stock" && add_warning expected_err "$extra" ;; esac
    local overrides=$WINEDLLOVERRIDES
    export DBINI_TEST_DOCUMENTS WINEDLLOVERRIDES="$overrides;shell32=n,b"
    DBINI_TEST_DOCUMENTS=$(winpath "$docs_dir")
    run_tool "$name" "$setup_dir/DBIniUpdater.exe" "$source" 2 "$@"
    WINEDLLOVERRIDES=$overrides
    unset DBINI_TEST_DOCUMENTS
    expect_text "$tmp/out/$name.err" "$expected_err"
    lines after '[DATABASES_ADDITIONS]' '0,Sales,0=,0' "1,Stock,1=$stock,Stock db,20,1" \
        "0,Extra,2=$extra,,30,1"
    expect_text "$folder/Quorvel.ini" "$before$after"
    local left
    left=$(find "$folder" -mindepth 1 ! -name Quorvel.ini ! -name Quorvel.ini.bak)
    [ -z "$left" ] || fail "left in the settings folder: $left"
    if [ "${#settings}" -lt 260 ]; then
        (cd "$tmp/work" && "$wine" "$probe" get "$settings" DATABASES_ADDITIONS '1,Stock,1' \
            >"$tmp/out/$name.probe" 2>/dev/null)
        expect_text "$tmp/out/$name.probe" "$stock,Stock db,20,1"
    fi
}
long_case long-source "$tmp/short-setup" "$tmp/docs" "$L\\source" databases 1
long_case long-documents "$tmp/short-setup" "$long/docs" "$W\\short-setup" settings 0
long_case long-everything "$long/setup" "$long/docs" "$L\\setup" settings,databases 1 --backup
lines before '[INFO]' 'DatabaseManager=1' '[Other]' 'key=value'
expect_text "$long/docs/Quorvel/Quorvel.ini.bak" "$before"

# ---- resources -------------------------------------------------------------------
echo "== resources"

# The version resource, read back the way Explorer and setup programs read it
# (GetFileVersionInfoW, VerQueryValueW), holds the version that --version
# prints: the strings as printed, the fixed numbers padded to four parts.
case_name=version-resource
version=$(tr -d '\r' <"$tmp/out/version.out" | sed -n 's/^DBIniUpdater //p')
fixed=$version
while [[ $fixed =~ ^[0-9]+(\.[0-9]+){0,2}$ ]]; do fixed+=.0; done
if ! (cd "$tmp/work" && "$wine" "$probe" version "$(winpath "$tool")" \
    >"$tmp/out/version-resource.out" 2>/dev/null); then
    fail "no version resource"
else
    for line in "FixedFileVersion=$fixed" "FixedProductVersion=$fixed" "FileVersion=$version" \
        "ProductVersion=$version" "OriginalFilename=DBIniUpdater.exe" "ProductName=DBIniUpdater" \
        "InternalName=DBIniUpdater" 'CompanyName=.' 'FileDescription=.' 'LegalCopyright=Copyright .'; do
        grep -q "^$line" "$tmp/out/version-resource.out" ||
            fail "no $line in the version resource: $(cat "$tmp/out/version-resource.out")"
    done
fi

# The application manifest, read back as the loader finds it (resource 1 of
# type RT_MANIFEST): well-formed XML that runs the tool as its caller, names
# Windows 7 to 11 and long paths (each in the namespace Windows reads it in),
# and leaves the ANSI code page alone (no activeCodePage).
case_name=manifest
manifest=$tmp/out/manifest.xml
xpath() { xmllint --xpath "$1" "$manifest" 2>/dev/null; }
element() { # LOCAL-NAME NAMESPACE
    printf '//*[local-name()="%s" and namespace-uri()="%s"]' "$1" "$2"
}
if ! (cd "$tmp/work" && "$wine" "$probe" manifest "$(winpath "$tool")" >"$manifest" 2>/dev/null); then
    fail "no application manifest"
elif ! xmllint --noout "$manifest" 2>"$tmp/out/manifest.err"; then
    fail "the manifest is no well-formed XML: $(cat "$tmp/out/manifest.err")"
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

# ---- the files the tool makes for itself -------------------------------------
echo "== lock, temporary files and backup"

# The settings folder with a settings file in the current layout, and the
# installer beside the tool; $after is what the run adds.
settings_for_run() {
    reset_docs
    printf '%s' "$installer_dbs" >"$setup/newdbs.ini"
    lines before '[INFO]' 'DatabaseManager=1'
    write_user_ini "$before"
    lines after '' '[DATABASES_ADDITIONS]' '0,Sales,0=,0' \
        "1,Stock,1=$W\\setup\\data\\stock.mdb,Stock db,20,1" \
        "0,Extra,2=$W\\setup\\extra.mdb,,30,1"
}
Q=$tmp/docs/Quorvel
lock=$Q/.Quorvel.ini.lock
elsewhere=$tmp/elsewhere
mkdir -p "$elsewhere"

# A backup name that is a symbolic link (Wine shows a Unix link as the file
# it points to): the link is replaced by the backup, a file of its own, and
# the file it pointed to stays as it was.
settings_for_run
printf 'not a backup\r\n' >"$elsewhere/victim.ini"
ln -s "$elsewhere/victim.ini" "$user_ini.bak"
run_tool backup-link "$tool" --backup
expect_stderr_empty backup-link
expect_text "$user_ini" "$before$after"
if [ -L "$user_ini.bak" ] || [ ! -f "$user_ini.bak" ]; then
    fail "the backup is not a file of its own: $(ls -l "$user_ini.bak" 2>&1)"
else
    expect_text "$user_ini.bak" "$before"
fi
expect_text "$elsewhere/victim.ini" $'not a backup\r\n'
rm -f "$user_ini.bak"
expect_only_settings_file

# A lock file name that is a symbolic link: never opened through, so never
# deleted through; the run ends with the lock file's name and the reason.
settings_for_run
printf 'not a lock\r\n' >"$elsewhere/victim.lock"
ln -s "$elsewhere/victim.lock" "$lock"
run_tool lock-link "$tool"
grep -qx 'DBIniUpdater: Unable to lock .*\\Quorvel\\\.Quorvel\.ini\.lock (a symbolic link)'$'\r' \
    "$tmp/out/lock-link.err" || fail "no refusal of the link: $(cat "$tmp/out/lock-link.err")"
expect_text "$user_ini" "$before"
[ -L "$lock" ] || fail "the link at the lock file's name is gone"
expect_text "$elsewhere/victim.lock" $'not a lock\r\n'

# The lock held by another process the whole run long (the launcher holds
# the lock file open without sharing): the run waits for it, then gives up
# with the settings file's name, and writes nothing.
settings_for_run
printf '%s' "\"$W\\setup\\DBIniUpdater.exe\"" >"$tmp/out/lock-busy.cmdline"
run_tool lock-busy "$launcher" --hold "$(winpath "$lock")" "$(winpath "$tmp/out/lock-busy.cmdline")"
grep -qx 'DBIniUpdater: Unable to lock .*\\Quorvel\\Quorvel\.ini (another update of this file did not finish within 10 s)'$'\r' \
    "$tmp/out/lock-busy.err" || fail "no wait for the lock: $(cat "$tmp/out/lock-busy.err")"
expect_text "$user_ini" "$before"
rm -f "$lock"
expect_only_settings_file

# A folder in which nothing can be made (immutable: even root may not add a
# file): a lock file that cannot be made is named, and with a lock file
# there already, the folder in which the temporary file cannot be made.
# name | a lock file there before | what the message names
while IFS='|' read -r name present named; do
    settings_for_run
    [ "$present" = yes ] && : >"$lock"
    if ! chattr +i "$Q" 2>/dev/null; then
        echo "   $name: skipped (chattr +i is not permitted here)"
        continue
    fi
    immutable=$Q
    run_tool "$name" "$tool"
    chattr -i "$Q"
    immutable=
    grep -qx "DBIniUpdater: $named ([^)]*)"$'\r' "$tmp/out/$name.err" ||
        fail "the message does not name what failed: $(cat "$tmp/out/$name.err")"
    expect_text "$user_ini" "$before"
    rm -f "$lock"
    expect_only_settings_file
done <<'CASES'
no-lock-file|no|Unable to lock .*\\Quorvel\\\.Quorvel\.ini\.lock
no-temporary-file|yes|Unable to write to .*\\Quorvel\\\?
CASES

# The settings file keeps its DACL through the replace, and the backup takes
# it too, not that of the backup it replaces (Wine gives a file the DACL of
# its Unix mode).
settings_for_run
chmod 600 "$user_ini"
printf 'old backup\r\n' >"$user_ini.bak"
chmod 644 "$user_ini.bak"
dacl() { (cd "$tmp/work" && "$wine" "$probe" dacl "$(winpath "$1")" 2>/dev/null); }
dacl_before=$(dacl "$user_ini")
[ -n "$dacl_before" ] && [ "$dacl_before" != "$(dacl "$user_ini.bak")" ] ||
    fail "the DACLs cannot tell the files apart: $dacl_before"
run_tool dacl "$tool" --backup
expect_stderr_empty dacl
expect_text "$user_ini" "$before$after"
expect_text "$user_ini.bak" "$before"
[ "$(dacl "$user_ini")" = "$dacl_before" ] ||
    fail "the settings file's DACL changed: $dacl_before -> $(dacl "$user_ini")"
[ "$(dacl "$user_ini.bak")" = "$dacl_before" ] ||
    fail "the backup's DACL is not the settings file's: $(dacl "$user_ini.bak")"
rm -f "$user_ini.bak"
expect_only_settings_file

# A settings file with a second name (a hard link): the warning, and the
# other name keeps the old content.
settings_for_run
ln "$user_ini" "$elsewhere/second-name.ini"
run_tool hard-link "$tool"
grep -qx 'DBIniUpdater: warning: .*\\Quorvel\\Quorvel\.ini had 1 other name (a hard link), which keeps the old content'$'\r' \
    "$tmp/out/hard-link.err" || fail "no warning: $(cat "$tmp/out/hard-link.err")"
expect_text "$user_ini" "$before$after"
expect_text "$elsewhere/second-name.ini" "$before"
rm -f "$elsewhere/second-name.ini"

# A log that is no file on a disk is refused at once, and the run goes on.
# A folder here (Wine shows NUL as a file on a disk).
settings_for_run
run_tool log-folder "$tool" --log "$W\\work"
expect_stderr log-folder "DBIniUpdater: Unable to write to $W\\work (not a regular file); the run goes on without the log"
expect_text "$user_ini" "$before$after"

# --verbose names the account the run works as (no switch on Windows).
settings_for_run
run_tool account "$tool" --verbose
grep -q '^Account: [^\\]*\\[^\\]' "$tmp/out/account.err" ||
    fail "no account line: $(cat "$tmp/out/account.err")"
expect_only_settings_file

# What a script relies on: a dry run's exit code says whether the run would
# change the file, --report writes its JSON, --silent puts a message's text on
# standard error (no box), a stray word is no source folder, and a read-only
# file fails the dry run as it fails the run.
settings_for_run
run_tool_status dry-exit-3 3 "$tool" --dry-run --exit-code
run_tool_status report 0 "$tool" --report "$W\\work\\report.json" --exit-code
grep -q '"format": "DBIniUpdater report"' "$tmp/work/report.json" &&
    grep -q '"written": true' "$tmp/work/report.json" &&
    grep -q '"result": "sent"' "$tmp/work/report.json" ||
    fail "report: $(head -c 600 "$tmp/work/report.json")"
expect_text "$user_ini" "$before$after"
run_tool_status dry-exit-0 0 "$tool" --dry-run --exit-code
grep -qx 'No changes to .*\\Quorvel\\Quorvel\.ini'$'\r' "$tmp/out/dry-exit-0.err" ||
    fail "no changes: $(cat "$tmp/out/dry-exit-0.err")"
[ -s "$tmp/out/dry-exit-0.out" ] && fail "a dry run without changes printed: $(cat "$tmp/out/dry-exit-0.out")"
mv "$setup/newdbs.ini" "$setup/newdbs.away"
run_tool_status silent 1 "$tool" --silent --exit-code
expect_stderr silent "Error! Could not locate file: $W\\setup\\newdbs.ini"
mv "$setup/newdbs.away" "$setup/newdbs.ini"
run_tool_status stray-word 1 "$tool" /HELP --exit-code
grep -q '^DBIniUpdater: The source directory .*HELP does not exist or is no folder' "$tmp/out/stray-word.err" ||
    fail "stray word: $(cat "$tmp/out/stray-word.err")"
settings_for_run
attrib_ro=$(winpath "$user_ini")
"$wine" cmd /c attrib +r "$attrib_ro" >/dev/null 2>&1
run_tool_status read-only-dry 1 "$tool" --dry-run --exit-code
grep -q 'Unable to write to .*Quorvel\\Quorvel\.ini (' "$tmp/out/read-only-dry.err" ||
    fail "read-only dry run: $(cat "$tmp/out/read-only-dry.err")"
"$wine" cmd /c attrib -r "$attrib_ro" >/dev/null 2>&1
expect_text "$user_ini" "$before"

# ---- an elevated run's walk ----------------------------------------------------
# An elevated run looks at every part of the paths it opens before it opens
# them (src/platform/ReparseWalk.h) and refuses another account's links on
# the way. Wine gives its processes an elevated token, so the runs above
# walked their paths and had to pass through: Wine shows a Unix link as what
# it points to and makes no junction, so there was nothing to refuse. The
# refusals are tested by tests/platform/ReparseWalkTest.cpp.
if grep -q '^Account: .* (elevated)' "$tmp/out/account.err"; then
    echo "== the runs were elevated: each walked the paths it opened"
else
    echo "== the runs were not elevated: no walk of an elevated run was made here"
fi

# ---- result ------------------------------------------------------------------
end=$(date +%s)
echo "== Windows part: build $((built - start)) s, prefix $((prefix_ready - built)) s," \
    "runs $((end - prefix_ready)) s, total $((end - start)) s"
if [ "$failures" -ne 0 ]; then
    echo "$failures Wine check(s) failed" >&2
    exit 1
fi
echo "All Wine checks passed."
