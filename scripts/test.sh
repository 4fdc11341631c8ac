#!/usr/bin/env bash
# The tests in stages. Each stage installs what it needs and only that
# (scripts/deps.sh), builds its tree and runs its tests:
#
#   bash scripts/test.sh [STAGE]...
#
#   unit      the layers' include check (scripts/check-layers.sh), then
#             build-ci: the POSIX build (the benchmarks too, so that they keep
#             building) and all its ctest tests: unit, black-box, the fuzz
#             corpora replayed, and the slow ones (the kill test, the waits)
#   quick     the same without the tests labelled slow: the inner loop
#   asan      build-asan: the same tests under AddressSanitizer and
#             UndefinedBehaviorSanitizer
#   fuzz      build-fuzz (clang): each libFuzzer target for a while
#             (DBINI_FUZZ_SECONDS, default 30) from its seed corpus
#   wine      build-win: the Windows executable, cross-built with MinGW-w64,
#             and its tests under Wine (tests/wine/run.sh)
#   packages  the .deb and the Windows zip from build-ci and build-win, built
#             first if need be, and their checks (scripts/package.sh)
#
# Without a stage: unit, asan, fuzz, wine and packages, in that order (CI runs
# this through .ci/run). Stops at the first stage that fails and then exits
# non-zero; says how long each stage took. tests/README.md tells which stage
# to run when.
#
# Environment: DBINI_JOBS, the parallel jobs of builds and of ctest (default:
# the number of processors); DBINI_CTEST_ARGS, more ctest arguments for unit,
# quick and asan (e.g. "-L blackbox" or "-R CaseFolders").
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=deps.sh
. "$root/scripts/deps.sh"
jobs=${DBINI_JOBS:-$(nproc)}
read -ra ctest_args <<<"${DBINI_CTEST_ARGS:-}"

all=(unit asan fuzz wine packages)
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=("${all[@]}")
for stage in "${stages[@]}"; do
    case $stage in
    unit | quick | asan | fuzz | wine | packages) ;;
    *)
        echo "usage: bash scripts/test.sh [unit|quick|asan|fuzz|wine|packages]..." >&2
        exit 2
        ;;
    esac
done

# configure DIR [CMAKE ARGS...]
configure() {
    local dir=$1
    shift
    echo "== configure and build $dir $*"
    cmake -S "$root" -B "$root/$dir" -G Ninja -DDBINI_WERROR=ON "$@" >/dev/null
    cmake --build "$root/$dir" -j "$jobs"
}

# suite DIR CTEST_ARGS CMAKE_ARGS...: builds DIR and runs its tests.
suite() {
    local dir=$1 selection=$2
    shift 2
    configure "$dir" -DDBINI_BUILD_TESTS=ON "$@"
    echo "== test $dir ${selection}"
    # shellcheck disable=SC2086 # the selection is one or two words
    ctest --test-dir "$root/$dir" --output-on-failure -j "$jobs" --timeout 300 $selection \
        "${ctest_args[@]}"
}

stage_unit() {
    ensure_packages "${BUILD_PACKAGES[@]}" "${UNIT_PACKAGES[@]}"
    bash "$root/scripts/check-layers.sh"
    suite build-ci "" -DDBINI_BUILD_BENCH=ON
}

stage_quick() {
    ensure_packages "${BUILD_PACKAGES[@]}" "${UNIT_PACKAGES[@]}"
    bash "$root/scripts/check-layers.sh"
    suite build-ci "-LE slow" -DDBINI_BUILD_BENCH=ON
}

stage_asan() {
    ensure_packages "${BUILD_PACKAGES[@]}" "${UNIT_PACKAGES[@]}"
    suite build-asan "" -DDBINI_SANITIZE=ON -DDBINI_BUILD_BENCH=OFF
}

# Builds the fuzz targets with clang and runs each from its seed corpus; a
# crash, a leak, a failed check or a hang fails the run and keeps the input.
stage_fuzz() {
    ensure_packages "${BUILD_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}"
    local dir=$root/build-fuzz seconds=${DBINI_FUZZ_SECONDS:-30}
    echo "== configure and build build-fuzz (clang, libFuzzer)"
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

stage_wine() {
    ensure_packages "${WINE_PACKAGES[@]}"
    WINE_TESTS_JOBS=$jobs bash "$root/tests/wine/run.sh" "$root/build-win"
}

stage_packages() {
    ensure_packages "${BUILD_PACKAGES[@]}" "${CROSS_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
    # The trees as the other stages left them (or as a plain configure makes
    # them); the man page comes with scdoc.
    configure build-ci
    configure build-win -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake"
    echo "== packages"
    bash "$root/scripts/package.sh" "$root/build-ci" "$root/build-win"
}

summary=()
for stage in "${stages[@]}"; do
    echo "==== stage $stage"
    begin=$SECONDS
    set +e
    (
        set -e
        "stage_$stage"
    )
    status=$?
    set -e
    took=$((SECONDS - begin))
    summary+=("$stage $took s")
    if [ "$status" -ne 0 ]; then
        echo "==== stage $stage FAILED after $took s (stages: ${summary[*]})" >&2
        exit 1
    fi
    echo "==== stage $stage passed in $took s"
done
printf -v times '%s, ' "${summary[@]}"
echo "All stages passed (${stages[*]}): ${times%, }."
