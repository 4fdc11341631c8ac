#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the whole suite
# normally and under AddressSanitizer + UndefinedBehaviorSanitizer, each
# libFuzzer target for a while (DBINI_FUZZ_SECONDS, default 30), then the
# Windows executable (cross-built with MinGW-w64) under Wine; last it builds
# and checks the packages (.deb and Windows zip). Exits non-zero on any
# failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=deps.sh
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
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

# Builds the fuzz targets with clang and runs each from its seed corpus; a
# crash, a leak, a failed check or a hang fails the run and keeps the input.
run_fuzz() {
    local dir=$root/build-fuzz seconds=${DBINI_FUZZ_SECONDS:-30}
    echo "== build build-fuzz (clang, libFuzzer)"
    CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DDBINI_WERROR=ON -DDBINI_FUZZ=ON \
        -DDBINI_BUILD_TESTS=OFF -DDBINI_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "$jobs"
    local src name work
    for src in "$root"/tests/fuzz/*Fuzz.cpp; do
        name=$(basename "$src" .cpp)
        work=$dir/fuzz-runs/$name
        rm -rf "$work"
        mkdir -p "$work/corpus" "$work/artifacts"
        echo "== fuzz $name for $seconds s"
        if ! "$dir/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -max_len=4096 \
            -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
            "$work/corpus" "$root/tests/fuzz/corpus/$name" >"$work/log" 2>&1; then
            tail -n 60 "$work/log"
            echo "FAIL: $name; the input is kept in $work/artifacts" >&2
            return 1
        fi
        grep -aE '^#[0-9]+[[:space:]]+DONE' "$work/log" | tail -n 1 || true
    done
}

run_suite build-ci
run_suite build-asan -DDBINI_SANITIZE=ON -DDBINI_BUILD_BENCH=OFF
run_fuzz

echo "== Windows: cross-build and run under Wine"
start=$(date +%s)
bash "$root/tests/wine/run.sh" "$root/build-win"
echo "== Windows part took $(( $(date +%s) - start )) s"

echo "== packages"
bash "$root/scripts/package.sh" "$root/build-ci" "$root/build-win"
echo "All test suites passed."
