#!/usr/bin/env bash
# Builds everything and runs every test. Usage: ./test.sh [extra ctest args]
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j "$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@"
