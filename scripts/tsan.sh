#!/usr/bin/env bash
# Builds the libraries without Qt and their tests under ThreadSanitizer, in a build folder of its
# own, and runs the tests. Fails on a test failure and on any ThreadSanitizer report, even one from
# a test that passed (the reports go to files, so none is lost in a passing test's output).
#
# Usage: scripts/tsan.sh [extra ctest args]
#   BUILD_DIR  the build folder (default build-tsan)
#   JOBS       parallel compiles and tests (default: the number of cores)
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build-tsan}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -O1 keeps the instrumented tests fast enough; line tables (-g1) are all the reports need and
# build much faster than full debug information. The window (Qt) and the benchmarks are left
# out: the threads under test are the engine's, the hub client's, the terminal worker's, the
# writers' and the updater's.
cmake -S . -B "$build_dir" "${generator[@]}" "${launcher[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCOPIER_TSAN=ON -DCOPIER_BUILD_APP=OFF -DCOPIER_BUILD_BENCH=OFF
cmake --build "$build_dir" -j "$jobs"

reports="$PWD/$build_dir/tsan-reports"
rm -rf "$reports"
mkdir -p "$reports"
# Each instrumented process writes its reports to report.<pid> under $reports.
export TSAN_OPTIONS="log_path=$reports/report second_deadlock_stack=1 history_size=4 ${TSAN_OPTIONS:-}"

started=$(date +%s)
tests_rc=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@" || tests_rc=$?
elapsed=$(($(date +%s) - started))

shopt -s nullglob
files=("$reports"/report.*)
count=0
for f in "${files[@]}"; do
    count=$((count + $(grep -c '^WARNING: ThreadSanitizer:' "$f" || true)))
done
if [ "$count" -gt 0 ]; then
    for f in "${files[@]}"; do
        echo "---- $f"
        cat "$f"
    done
fi
echo "tsan: tests ran in ${elapsed} s; ThreadSanitizer reports: $count (in ${#files[@]} files);" \
    "ctest exit code $tests_rc"
[ "$tests_rc" -eq 0 ] && [ "$count" -eq 0 ]
