#!/usr/bin/env bash
# OPEN latency (hub write -> order_send) before and after, from one run: builds
# bench/engine_latency_bench.cpp of the working tree against a base revision (checked out in a
# temporary git worktree) and against the working tree, runs the two one after the other and
# prints one table. Figures are read, never asserted.
#
# Usage: bench/latency-compare.sh [base-revision=e66aa55] [bench args: opens min_gap max_gap block_ms]
#   LATENCY_DIR  where the two builds live (default build-latency; kept for ccache and ninja)
#   JOBS         parallel compiles (default 2)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

base=${1:-e66aa55}
[ $# -gt 0 ] && shift
out=$root/${LATENCY_DIR:-build-latency}
jobs=${JOBS:-2}
base_commit=$(git rev-parse --short "$base^{commit}")
work_commit="$(git rev-parse --short HEAD)$(git diff --quiet HEAD -- src bench || echo '+changes')"

mkdir -p "$out"
base_src=$out/base-src
cleanup() {
    git -C "$root" worktree remove --force "$base_src" 2>/dev/null || true
    git -C "$root" worktree prune
}
trap cleanup EXIT
cleanup
git worktree add --detach --quiet "$base_src" "$base_commit"

launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
# The same options and the same bench source in both trees; only the libraries differ.
build() {
    local src=$1 dir=$2
    cmake -S "$src" -B "$dir" "${generator[@]}" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCOPIER_BUILD_TESTS=OFF -DCOPIER_BUILD_BENCH=OFF -DCOPIER_BUILD_APP=OFF \
        -DCMAKE_PROJECT_INCLUDE="$root/bench/latency_compare.cmake" \
        -DLATENCY_BENCH_SOURCE="$root/bench/engine_latency_bench.cpp" >"$dir.configure.log"
    nice -n 10 cmake --build "$dir" -j "$jobs" --target engine_latency_bench
}
mkdir -p "$out/base" "$out/work"
echo "building against $base_commit (base)"
build "$base_src" "$out/base"
echo "building against the working tree ($work_commit)"
build "$root" "$out/work"

# The engine's log lines go to a file beside each result.
echo "running base"
"$out/base/bin/engine_latency_bench" "$@" 2>"$out/base.log" | tee "$out/base.txt"
echo "running working tree"
"$out/work/bin/engine_latency_bench" "$@" 2>"$out/work.log" | tee "$out/work.txt"

echo
echo "OPEN latency, hub write -> order_send (ms), base $base_commit vs working tree $work_commit"
awk -v base="$base_commit" -v work="$work_commit" '
    FNR == 1 { side = (FILENAME ~ /base\.txt$/) ? "b" : "w" }
    $1 == "row" {
        if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 }
        med[side, $2] = $3; p99[side, $2] = $4; mx[side, $2] = $5; cnt[side, $2] = $6
    }
    END {
        printf "%-22s | %10s %10s %10s | %10s %10s %10s\n", "condition", "base med", "base p99",
            "base max", "after med", "after p99", "after max"
        for (i = 1; i <= n; i++) {
            c = order[i]
            printf "%-22s | %10s %10s %10s | %10s %10s %10s\n", c, med["b", c], p99["b", c],
                mx["b", c], med["w", c], p99["w", c], mx["w", c]
        }
        printf "(n per condition: base %s, after %s)\n", cnt["b", order[1]], cnt["w", order[1]]
    }' "$out/base.txt" "$out/work.txt"
echo "(load average at the end: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores)"
