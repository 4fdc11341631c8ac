# shellcheck shell=bash source-path=SCRIPTDIR disable=SC2034,SC2154 # the topic files use what is set here; run.sh sets $root and $build
# Sourced by run.sh: the build, the private temporary folder with its Wine
# prefix (prefix.sh), the setup folder, and the helpers of the topic files.
# Needs $root (the repository) and $build (the build folder).
#
#   wine_build          cross-builds DBIniUpdater.exe ($exe) into $build
#                       (unless WINE_TESTS_NO_BUILD=1) and the probe ($probe)
#   wine_start          the temporary folder $tmp, the launcher ($launcher),
#                       the Wine prefix, the current folder of the runs and
#                       the setup folder ($setup, $tool); all of it is stopped
#                       and removed on the way out (WINE_TESTS_KEEP=1 keeps it)

# ---- the executable and the helpers -------------------------------------------
wine_build() {
    if [ "${WINE_TESTS_NO_BUILD:-0}" != 1 ]; then
        echo "== cross-build into $build"
        cmake -S "$root" -B "$build" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DDBINI_WERROR=ON >/dev/null || return 1
        cmake --build "$build" -j "${WINE_TESTS_JOBS:-2}" || return 1
    fi
    exe=$build/DBIniUpdater.exe
    [ -f "$exe" ] || { echo "no $exe" >&2; return 1; }
    # The probe reads the settings file the way the desktop application does.
    probe=$build/wine-probe.exe
    x86_64-w64-mingw32-gcc -municode -O2 -Wall -Wextra -Werror -o "$probe" "$root/tests/wine/probe.c" \
        -ladvapi32 -lversion || return 1
}

# ---- a private Wine ------------------------------------------------------------
# A folder made immutable by a check (chattr +i), made writable again on the
# way out so that it can be removed.
immutable=
wine_cleanup() {
    trap - EXIT INT TERM
    [ -n "$immutable" ] && chattr -i "$immutable" 2>/dev/null
    wine_prefix_stop
    if [ "${WINE_TESTS_KEEP:-0}" = 1 ]; then
        echo "kept $tmp"
    else
        rm -rf "$tmp"
    fi
}

wine_start() {
    tmp=$(mktemp -d "${TMPDIR:-/tmp}/wine-tests.XXXXXX") || return 1
    tmp=$(cd "$tmp" && pwd -P)
    # shellcheck source=prefix.sh
    . "$root/tests/wine/prefix.sh"
    trap wine_cleanup EXIT
    trap 'exit 1' INT TERM
    # The current folder of the runs, with the source folder the cases name
    # "src" (a run refuses one that does not exist).
    mkdir -p "$tmp/work/src"
    # The launcher runs a command line exactly as written in a file (Wine's
    # own `wine prog args` quotes the arguments again), or holds a file open.
    launcher=$tmp/launch.exe
    x86_64-w64-mingw32-gcc -std=c11 -O2 -Wall -Wextra -Werror -municode \
        -o "$launcher" "$root/tests/wine/launch.c" || { echo "FAIL: cannot build the launcher" >&2; return 1; }
    wine_prefix_start || return 1

    # The setup folder: the executable and its newdbs.ini.
    setup=$tmp/setup
    mkdir -p "$setup"
    cp "$exe" "$setup/DBIniUpdater.exe"
    tool=$setup/DBIniUpdater.exe
    W=$(winpath "$tmp")
    user_ini=$tmp/docs/Quorvel/Quorvel.ini
}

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

# run_line NAME LINE: runs LINE (program first) as the command line, through
# the launcher.
run_line() {
    printf '%s' "$2" >"$tmp/out/$1.cmdline"
    run_tool "$1" "$launcher" "$(winpath "$tmp/out/$1.cmdline")"
}

# run_probe ARGS...: the probe, run from $tmp/work; its standard error is dropped.
run_probe() {
    (cd "$tmp/work" && "$wine" "$probe" "$@" 2>/dev/null)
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

write_user_ini() { # BYTES
    mkdir -p "$tmp/docs/Quorvel"
    printf '%s' "$1" >"$user_ini"
}

# The installer most runs use.
lines installer_dbs '[DATABASES]' \
    '0,Sales,0=,0' \
    '1,Stock,1=data\stock.mdb,Stock db,20,1' \
    '0,Extra,2=\extra.mdb,,30,1'

# A folder name outside the ANSI code page (Devanagari and Greek).
other=$'\xe0\xa4\xa1\xe0\xa5\x87\xe0\xa4\x9f\xe0\xa4\xbe_\xce\xa9'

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
