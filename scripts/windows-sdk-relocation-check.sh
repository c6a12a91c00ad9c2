#!/usr/bin/env bash
# Checks that the prebuilt Windows SDK archive works under a cache root other than the one it was
# built under: scripts/windows-sdk.sh unpacks it into a fresh root of another depth, no text file
# may still name the old root, and a small program against the unpacked Qt Widgets and libcurl
# (OpenSSL behind it) is configured, built and run under Wine. Also, an archive whose digest does
# not match its .sha256 file is refused and leaves no SDK behind.
#
# Usage: scripts/windows-sdk-relocation-check.sh
# Needs the archive of the current recipe (see scripts/windows-sdk.sh); without it, says so and
# ends with status 0. Runs the program under Wine with the caller's WINEPREFIX (check-windows.sh
# sets one up), or Wine's default prefix.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

tmp=$(mktemp -d "${TMPDIR:-/tmp}/sdk-relocation.XXXXXX")
trap '[ -n "${KEEP_TMP:-}" ] || rm -rf "$tmp"' EXIT
root=$tmp/another/cache/root
sdk=$(HALVOREX_SDK_CACHE=$root ./scripts/windows-sdk.sh --print-dir)
HALVOREX_SDK_CACHE=$root ./scripts/windows-sdk.sh --no-build
if [ ! -f "$sdk/sdk-versions.txt" ]; then
    echo "no SDK archive of the current recipe: relocation not checked"
    exit 0
fi
status=0
fail() { echo "SDK relocation: $*" >&2; status=1; }

# --- no text file names where it was built ------------------------------------------------------
built_root=$(dirname "$(cat "$sdk/relocated-from.txt")")
if [ "$built_root" = "$root" ]; then
    fail "the archive was built under $root itself; nothing was relocated"
elif left=$(grep -rlIF -- "$built_root" "$sdk" | grep -v '/relocated-from\.txt$'); then
    fail "files still name $built_root:"$'\n'"$left"
fi
grep -q "^HostData=\.\./${sdk#/}$" "$sdk/bin/target_qt.conf" \
    && [ "$(cd "$sdk/bin" && realpath -m "$(sed -n 's/^HostPrefix=//p' target_qt.conf)")" = /usr ] \
    || fail "target_qt.conf does not lead to /usr and back to $sdk: $(grep Host "$sdk/bin/target_qt.conf")"

# --- a program against it -----------------------------------------------------------------------
mkdir -p "$tmp/program"
cat >"$tmp/program/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.21)
project(relocated LANGUAGES CXX)
list(APPEND CMAKE_FIND_ROOT_PATH ${SDK})
list(APPEND CMAKE_PREFIX_PATH ${SDK})
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
set(OPENSSL_ROOT_DIR ${SDK})
set(OPENSSL_USE_STATIC_LIBS ON)
find_package(OpenSSL 3 REQUIRED)
set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 crypt32)
find_package(CURL REQUIRED CONFIG)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
qt_add_executable(relocated main.cpp)
target_link_libraries(relocated PRIVATE Qt6::Widgets CURL::libcurl)
EOF
cat >"$tmp/program/main.cpp" <<'EOF'
#include <QCoreApplication>
#include <QString>
#include <cstdio>
#include <curl/curl.h>
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString text = QStringLiteral("relocated Qt %1, %2").arg(qVersion(), curl_version());
    std::puts(text.toUtf8().constData());
    return 0;
}
EOF
if cmake -S "$tmp/program" -B "$tmp/build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
        -DSDK="$sdk" >"$tmp/configure.log" 2>&1 \
        && cmake --build "$tmp/build" >"$tmp/build.log" 2>&1; then
    out=$(WINEDEBUG=-all wine "$tmp/build/relocated.exe" 2>/dev/null | tr -d '\r')
    if [[ $out == "relocated Qt 6."*"libcurl/"*"OpenSSL/3"* ]]; then
        echo "SDK unpacked under $root (built under $built_root): $out"
    else
        fail "the program built against it printed: $out"
    fi
else
    fail "a program against it does not build:"
    tail -n 30 "$tmp/configure.log" "$tmp/build.log" >&2 2>/dev/null || true
fi

# --- a damaged archive is refused ---------------------------------------------------------------
archive=""
for dir in "${HALVOREX_SDK_ARCHIVE_DIR:-}" "$repo/../shared/windows-sdk" /work/shared/windows-sdk; do
    name=$(basename "$sdk").tar.xz
    if [ -n "$dir" ] && [ -f "$dir/$name" ]; then archive=$dir/$name; break; fi
done
mkdir -p "$tmp/damaged"
cp "$archive" "$tmp/damaged/"
digest=$(sha256sum <"$archive" | cut -c1-64)
wrong=$(tr 0-9a-f 1-9a-f0 <<<"$digest")
echo "$wrong  $(basename "$archive")" >"$tmp/damaged/$(basename "$archive").sha256"
if HALVOREX_SDK_ARCHIVE_DIR=$tmp/damaged HALVOREX_SDK_CACHE=$tmp/damaged-root \
        ./scripts/windows-sdk.sh --no-build >"$tmp/damaged.log" 2>&1; then
    fail "an archive whose digest does not match was accepted"
elif ! grep -q "SHA-256" "$tmp/damaged.log" || [ -e "$tmp/damaged-root/$(basename "$sdk")" ] \
        || ls "$tmp/damaged-root"/unpack-* >/dev/null 2>&1; then
    fail "a damaged archive was not refused cleanly: $(cat "$tmp/damaged.log")"
else
    echo "an archive whose digest does not match is refused: $(grep SHA-256 "$tmp/damaged.log")"
fi
exit $status
