#!/usr/bin/env bash
# The whole run of the tool on every benchmark shape (bench/BenchInputs.h),
# side by side with `crudini --merge` of the same section on the same file and
# a plain `cp` of the file, as one Markdown table with the ratios (CPU time,
# user + system, and peak memory of each child process).
#
#   bash bench/compare.sh [--big] [--only TEXT]... [--tool PATH]
#
# --big adds the 1,000,000-line shapes (minutes); --only runs the shapes whose
# name contains TEXT; --tool times another build of the tool on the same
# files. Builds a Release tree in build-bench/ first.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../scripts/deps.sh
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev "${BENCH_PACKAGES[@]}"
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DDBINI_BUILD_TESTS=OFF -DDBINI_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build-bench" -j 2 --target dbini_shapes >/dev/null
# As root the shapes' folders go where a root run of the tool accepts them.
if [ "$(id -u)" -eq 0 ]; then
    TMPDIR=$(make_work_dir)
    export TMPDIR
    trap 'rm -rf "$TMPDIR"' EXIT
fi
"$root/build-bench/bench/dbini_shapes" --compare "$@"
