#!/usr/bin/env bash
# Times the Windows build under Wine on a large settings file. Not part of the
# test suite: a figure to compare builds with.
#
#   bash tests/wine/measure.sh [EXE]     (default: build-win/DBIniUpdater.exe)
#
# Environment: MEASURE_USER_LINES (default 100000) database lines in the
# settings file, MEASURE_INSTALLER_LINES (default 10000) in newdbs.ini,
# MEASURE_TIMEOUT (default 3600) seconds per run.
#
# The files are generated the same way every time: the settings file holds
# folders of 99 databases each (level 0 folder, level 1 databases, absolute
# C:\ paths); the installer holds folders of the same shape with relative
# paths, where the first half of its folders carry the names of the user's
# first folders, and in them the first half of the databases carry the names
# and numbers of the user's (so the merge both matches and adds). Four runs,
# each on a fresh copy of the settings file, each timed as a whole Wine
# process: --version (Wine's own start-up), the old layout (DatabaseManager=0:
# the user's DATABASES are read, merged and rewritten), the current layout
# (DatabaseManager=1: only the installer's tree is read and written to
# DATABASES_ADDITIONS), and the old layout again with an installer of only
# its first 100 lines (the merge is then small, so the figure is mostly the
# reading, the per-path work and the writing of the user's lines). The Wine
# prefix is private and temporary, as in run.sh.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
exe=${1:-$root/build-win/DBIniUpdater.exe}
case $exe in /*) ;; *) exe=$PWD/$exe ;; esac
[ -f "$exe" ] || { echo "no $exe (build it first: bash tests/wine/run.sh)" >&2; exit 1; }
user_lines=${MEASURE_USER_LINES:-100000}
installer_lines=${MEASURE_INSTALLER_LINES:-10000}

tmp=$(mktemp -d "${TMPDIR:-/tmp}/wine-measure.XXXXXX") || exit 1
tmp=$(cd "$tmp" && pwd -P)
# shellcheck source=prefix.sh
. "$root/tests/wine/prefix.sh"
cleanup() {
    trap - EXIT INT TERM
    wine_prefix_stop
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -p "$tmp/setup"
wine_prefix_start || exit 1

# ---- the files -----------------------------------------------------------------
cp "$exe" "$tmp/setup/DBIniUpdater.exe"
# Both DATABASES bodies: folders of 1 + 99 lines, CRLF line ends.
awk -v n="$installer_lines" 'BEGIN {
    for (i = 0; i < n; ++i) {
        f = int(i / 100); d = i % 100
        if (d == 0) {
            name = (f % 2 == 0) ? "Folder " f / 2 : "Setup " f
            printf "0,%s,%d=,0\r\n", name, i
        } else if (f % 2 == 0 && d < 50) {
            printf "1,Db %d-%d,%d=data\\f%d\\db%d.mdb,Setup %d-%d,%d,1\r\n", f / 2, d, i, f, d, f, d, (f / 2) * 100 + d
        } else {
            printf "1,New %d-%d,%d=data\\f%d\\db%d.mdb,Setup %d-%d,%d,1\r\n", f, d, i, f, d, f, d, 1000000 + i
        }
    }
}' >"$tmp/installer-body"
installer() { # LINES: newdbs.ini with the first LINES database lines
    printf '[INFO]\r\nVersion=1\r\n[DATABASES]\r\n'
    head -n "$1" "$tmp/installer-body"
}
installer "$installer_lines" >"$tmp/installer-full.ini"
installer 100 >"$tmp/installer-100.ini"
awk -v n="$user_lines" 'BEGIN {
    for (i = 0; i < n; ++i) {
        f = int(i / 100); d = i % 100
        if (d == 0) {
            printf "0,Folder %d,%d=,0\r\n", f, i
        } else {
            printf "1,Db %d-%d,%d=C:\\Data\\f%d\\db%d.mdb,User %d-%d,%d,1\r\n", f, d, i, f, d, f, d, f * 100 + d
        }
    }
}' >"$tmp/user-body"
settings() { # LAYOUT: the settings file for DatabaseManager=LAYOUT
    printf '; measurement\r\n[INFO]\r\nDatabaseManager=%s\r\n[DATABASES]\r\n' "$1"
    cat "$tmp/user-body"
    printf '[Other]\r\nkey=value\r\n'
}
settings 0 >"$tmp/settings-old.ini"
settings 1 >"$tmp/settings-current.ini"
echo "== settings file: $(wc -l <"$tmp/settings-old.ini") lines, $(wc -c <"$tmp/settings-old.ini") bytes;" \
    "newdbs.ini: $(wc -l <"$tmp/installer-full.ini") lines"

# ---- the runs --------------------------------------------------------------------
status=0
# The processor time the wineserver has used so far, in clock ticks.
server_ticks() {
    awk '{ print $14 + $15 }' "/proc/$wineserver_pid/stat"
}
# measure NAME INSTALLER SETTINGS-FILE|- [ARGS...]: one timed run.
measure() {
    local name=$1 settings_file=$3
    cp "$2" "$tmp/setup/newdbs.ini"
    shift 3
    rm -rf "$tmp/docs/Quorvel"
    if [ "$settings_file" != - ]; then
        mkdir -p "$tmp/docs/Quorvel"
        cp "$settings_file" "$tmp/docs/Quorvel/Quorvel.ini"
    fi
    local rc times server0 server1
    server0=$(server_ticks)
    # Wall-clock time and the processor time (user + system) of the run;
    # the wineserver's share is taken apart from its own counters.
    times=$(
        TIMEFORMAT='%R %U %S'
        { time (cd "$tmp/setup" && timeout -k 5 "${MEASURE_TIMEOUT:-3600}" "$wine" \
            "$tmp/setup/DBIniUpdater.exe" "$@" >"$tmp/out/$name.out" 2>"$tmp/out/$name.err"; \
            echo $? >"$tmp/out/$name.rc"); } 2>&1
    )
    rc=$(cat "$tmp/out/$name.rc")
    server1=$(server_ticks)
    local note=
    if [ "$rc" -ne 0 ]; then
        note=" (exit code $rc)"
        status=1
    elif [ -s "$tmp/out/$name.err" ]; then
        note=" (stderr: $(head -c 200 "$tmp/out/$name.err"))"
        status=1
    elif [ "$settings_file" != - ] && cmp -s "$settings_file" "$tmp/docs/Quorvel/Quorvel.ini"; then
        note=" (the settings file did not change)"
        status=1
    fi
    local lines=
    [ "$settings_file" != - ] && lines=", result $(wc -l <"$tmp/docs/Quorvel/Quorvel.ini") lines"
    echo "$times" | awk -v n="$name" -v x="$lines$note" -v s=$((server1 - server0)) -v hz="$(getconf CLK_TCK)" \
        '{ printf "   %-16s %8.2f s wall, %7.2f s processor, %7.2f s wineserver%s\n", n, $1, $2 + $3, s / hz, x }'
}
echo "== runs of $exe"
measure wine-start-up "$tmp/installer-100.ini" - --version
measure old-layout "$tmp/installer-full.ini" "$tmp/settings-old.ini"
measure current-layout "$tmp/installer-full.ini" "$tmp/settings-current.ini"
measure old-layout-100 "$tmp/installer-100.ini" "$tmp/settings-old.ini"
exit $status
