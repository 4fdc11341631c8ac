#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Cross-builds DBIniUpdater.exe with MinGW-w64 and tests it under Wine, the
# way a setup program runs it on Windows: first the executable itself
# (scripts/check-windows-exe.sh: imports, file calls, resources), then the
# case folders of tests/cases (which the POSIX black-box tests run too), then
# what only Windows has, one file a topic:
#
#   cases.sh         the case folders
#   files.sh         ANSI and UTF-16 files, what the profile functions read,
#                    a hidden file, a linked settings file
#   command-line.sh  the command line as one string, as a setup program writes it
#   options.sh       --version, --dry-run, --log, --verbose, what scripts rely on
#   own-files.sh     the lock, the temporary file, the backup, DACLs, hard links
#   long-paths.sh    paths of MAX_PATH characters or more
#   elevated.sh      whether the runs were elevated
#
# lib.sh has the build, the private Wine and the helpers; prefix.sh the prefix.
#
#   bash tests/wine/run.sh [BUILD_DIR]      (default: build-win in the repo)
#
# Needs: cmake, ninja-build, g++-mingw-w64-x86-64 (its gcc also builds the
# helpers: probe.c, launch.c, documents.c), wine, wine64, xmllint
# (libxml2-utils).
# Environment: WINE_TESTS_KEEP=1 keeps the temporary folder for inspection;
# WINE_TESTS_NO_BUILD=1 uses the executable already in BUILD_DIR;
# WINE_TESTS_JOBS, the parallel jobs of the build (default 2).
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
here=$root/tests/wine
start=$(date +%s)

# shellcheck source=lib.sh
. "$here/lib.sh"
wine_build || exit 1
built=$(date +%s)
wine_start || exit 1
prefix_ready=$(date +%s)

echo "== the executable"
case_name=executable
DBINI_WINE=$wine bash "$root/scripts/check-windows-exe.sh" "$build" "$tmp/out/executable" ||
    fail "scripts/check-windows-exe.sh (above)"

# shellcheck source=cases.sh
. "$here/cases.sh"
# shellcheck source=files.sh
. "$here/files.sh"
# shellcheck source=command-line.sh
. "$here/command-line.sh"
# shellcheck source=options.sh
. "$here/options.sh"
# shellcheck source=own-files.sh
. "$here/own-files.sh"
# shellcheck source=long-paths.sh
. "$here/long-paths.sh"
# shellcheck source=elevated.sh
. "$here/elevated.sh"

end=$(date +%s)
echo "== Windows part: build $((built - start)) s, prefix $((prefix_ready - built)) s," \
    "runs $((end - prefix_ready)) s, total $((end - start)) s"
if [ "$failures" -ne 0 ]; then
    echo "$failures Wine check(s) failed" >&2
    exit 1
fi
echo "All Wine checks passed."
