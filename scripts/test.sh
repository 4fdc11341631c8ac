#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite
# normally and under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# Windows executable (cross-built with MinGW-w64) under Wine; last it builds
# and checks the packages (.deb and Windows zip). Exits non-zero on any
# failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=deps.sh
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
jobs=$(nproc)

run_suite() {
    local dir=$1
    shift
    echo "== build $dir $*"
    cmake -S "$root" -B "$root/$dir" -G Ninja -DDBINI_WERROR=ON "$@" >/dev/null
    cmake --build "$root/$dir" -j "$jobs"
    echo "== test $dir"
    ctest --test-dir "$root/$dir" --output-on-failure -j "$jobs" --timeout 300
}

run_suite build-ci
run_suite build-asan -DDBINI_SANITIZE=ON -DDBINI_BUILD_BENCH=OFF

echo "== Windows: cross-build and run under Wine"
start=$(date +%s)
bash "$root/tests/wine/run.sh" "$root/build-win"
echo "== Windows part took $(( $(date +%s) - start )) s"

echo "== packages"
bash "$root/scripts/package.sh" "$root/build-ci" "$root/build-win"
echo "All test suites passed."
