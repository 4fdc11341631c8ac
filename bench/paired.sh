#!/usr/bin/env bash
# Two builds of the tool side by side: each shape of `dbini_shapes --compare`
# (the 10k and 100k ones and the servers) runs with the first build, then at
# once with the second, so that both meet the machine in the same state. One
# Markdown table, two rows a shape; the result hashes of a pair must match.
#
#   bash bench/paired.sh BEFORE_TOOL [AFTER_TOOL]
#
# AFTER_TOOL defaults to the tool of build-bench/ (built first, Release).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../scripts/deps.sh
. "$root/scripts/deps.sh"
ensure_packages "${BUILD_PACKAGES[@]}" libbenchmark-dev "${BENCH_PACKAGES[@]}"
[ $# -ge 1 ] || {
    echo "usage: bash bench/paired.sh BEFORE_TOOL [AFTER_TOOL]" >&2
    exit 2
}
cmake -S "$root" -B "$root/build-bench" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DDBINI_BUILD_TESTS=OFF -DDBINI_BUILD_BENCH=ON >/dev/null
cmake --build "$root/build-bench" -j 2 --target dbini_shapes DBIniUpdater >/dev/null
before=$(realpath "$1")
after=$(realpath "${2:-$root/build-bench/DBIniUpdater}")
if [ "$(id -u)" -eq 0 ]; then
    TMPDIR=$(make_work_dir)
    export TMPDIR
    trap 'rm -rf "$TMPDIR"' EXIT
fi
shapes=$root/build-bench/bench/dbini_shapes
header_done=0
for size in 10k 100k; do
    for shape in "old none $size" "old all $size" "current none $size" "current all $size" \
        "servers $size"; do
        for which in before after; do
            tool=$before
            [ "$which" = after ] && tool=$after
            out=$("$shapes" --compare --tool "$tool" --only "$shape")
            if [ "$header_done" = 0 ]; then
                sed -n '1{s/^| shape |/| shape | build |/;p}; 2{s/^|---|/|---|---|/;p}' <<<"$out"
                header_done=1
            fi
            sed -n "3,\${s/^| \\([^|]*\\) |/| \\1 | $which |/;p}" <<<"$out"
        done
    done
done
