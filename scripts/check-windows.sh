#!/usr/bin/env bash
# Cross-builds the layers below the window (core, transport, mt5, the update script's text),
# the tools and their tests for 64-bit Windows with mingw-w64, and runs the tests under Wine.
# Usage: scripts/check-windows.sh [extra ctest args]
# BUILD_DIR_WINDOWS picks the build folder (default build-windows); the Wine prefix lives in it.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)

./scripts/install-deps.sh cmake nlohmann-json3-dev libspdlog-dev libfmt-dev googletest \
    g++-mingw-w64-x86-64-posix mingw-w64-tools wine wine64

build_dir=${BUILD_DIR_WINDOWS:-build-windows}
jobs=$(nproc 2>/dev/null || echo 2)
launcher=()
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCOPIER_BUILD_APP=OFF -DCOPIER_BUILD_BENCH=OFF \
    "${launcher[@]}"
cmake --build "$build_dir" -j "$jobs"

# A Wine prefix of the build's own, made without any window or question, and one Wine server
# kept up for the whole run so that each test program starts quickly.
export WINEPREFIX
WINEPREFIX=$(cd "$build_dir" && pwd)/wineprefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "Setting up the Wine prefix in $WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
fi
wineserver -p >/dev/null 2>&1 || true  # already running: that one serves the run
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
# Wine starts its system processes (services.exe, rpcss.exe, winedevice.exe...) with the first
# program that needs them, and they keep that program's Unix standard error open for as long as
# the Wine server lives. Had a test program started them, CTest would wait for that test's
# output pipe to close until the test's time-out. Starting them here, away from any pipe of
# CTest's, keeps every test's pipes its own.
wineboot </dev/null >/dev/null 2>&1 || true

echo "Test programs left out of the Windows run:"
sed 's/^/  /' "$build_dir/tests_left_out.txt"

status=0
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@" || status=$?
echo "check-windows.sh took $(( $(date +%s) - started )) s"
exit $status
