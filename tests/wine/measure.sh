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
wineserver_pid=
cleanup() {
    trap - EXIT INT TERM
    if [ -n "$wineserver_pid" ]; then
        wineserver -k >/dev/null 2>&1
        for _ in 1 2 3 4 5 6 7 8 9 10; do
            kill -0 "$wineserver_pid" 2>/dev/null || break
            sleep 0.2
        done
        kill "$wineserver_pid" 2>/dev/null
        wait "$wineserver_pid" 2>/dev/null
        if [ -f "$tmp/prefix/wineserver" ]; then
            local dir
            dir=$(cat "$tmp/prefix/wineserver")
            case $dir in wine-??????) rm -rf "/tmp/$dir" ;; esac
        fi
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

mkdir -p "$tmp/home" "$tmp/prefix" "$tmp/docs" "$tmp/setup" "$tmp/out"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config XDG_DATA_HOME=$tmp/home/.local/share
export XDG_CACHE_HOME=$tmp/home/.cache
export WINEPREFIX=$tmp/prefix WINEDEBUG=-all WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
export LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY LANG LANGUAGE
wine=$(command -v wine64 || command -v wine || echo /usr/lib/wine/wine64)
if [ -x /usr/lib/wine/wine64 ]; then
    wine=/usr/lib/wine/wine64
fi

echo "== Wine prefix in $tmp/prefix"
wineserver -f -p >"$tmp/out/wineserver.out" 2>&1 &
wineserver_pid=$!
server_name=$(printf 'server-%x-%x' "0x$(stat -c %D "$tmp/prefix")" "$(stat -c %i "$tmp/prefix")")
for _ in $(seq 100); do
    if [ -f "$tmp/prefix/wineserver" ]; then
        server_root=/tmp/$(cat "$tmp/prefix/wineserver")
    else
        server_root=/tmp/.wine-$(id -u)
    fi
    [ -S "$server_root/$server_name/socket" ] && break
    sleep 0.1
done
"$wine" wineboot -i >"$tmp/out/wineboot.out" 2>&1 || { echo "wineboot -i failed" >&2; exit 1; }
profile=$(find "$tmp/prefix/drive_c/users" -mindepth 1 -maxdepth 1 ! -name Public | head -n 1)
[ -n "$profile" ] || { echo "no user profile in the prefix" >&2; exit 1; }
rm -rf "$profile/Documents"
ln -s "$tmp/docs" "$profile/Documents"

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
