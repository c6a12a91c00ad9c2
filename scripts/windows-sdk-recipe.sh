#!/usr/bin/env bash
# Builds the libraries the Windows build of the application links statically, for
# x86_64-w64-mingw32, from Debian's source packages: Qt 6 qtbase (Core, Gui, Widgets, Test; the
# windows and offscreen platform plugins), OpenSSL 3 and libcurl (TLS through OpenSSL), and the
# single-header cpp-httplib the tests' HTTPS servers use.
#
# Usage: scripts/windows-sdk.sh            build the SDK unless it is there already
#        scripts/windows-sdk.sh --print-dir print the SDK folder (built or not) and stop
#
# The SDK lives outside the checkout, in $HALVOREX_SDK_CACHE (default
# ~/.cache/halvorex-slave)/mingw-sdk-<hash of this recipe>, so every checkout on the machine shares
# it and a change of the recipe builds a new one beside the old. It is installed into a staging
# folder and renamed into place only when every part is built: a folder of that name is complete.
# Source packages come through a private apt configuration in the cache (deb-src lines for the
# archives the machine already uses); the machine's own apt lists are left untouched.
set -euo pipefail
cd "$(dirname "$0")/.."

cache_root=${HALVOREX_SDK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/halvorex-slave}
recipe_hash=$(cat "$0" | sha256sum | cut -c1-12)
sdk=$cache_root/mingw-sdk-$recipe_hash

if [ "${1:-}" = "--print-dir" ]; then
    echo "$sdk"
    exit 0
fi
if [ -f "$sdk/sdk-versions.txt" ]; then
    echo "Windows SDK present: $sdk"
    exit 0
fi

# One run per recipe at a time: a second one waits, then finds the SDK made.
mkdir -p "$cache_root"
exec 9>"$cache_root/.lock-$recipe_hash"
if ! flock -n 9; then
    echo "Another run is building $sdk; waiting for it"
    flock 9
fi
if [ -f "$sdk/sdk-versions.txt" ]; then
    echo "Windows SDK present: $sdk"
    exit 0
fi
# Work folders of other recipes whose runs have ended are of no more use (ccache keeps their
# objects).
for other in "$cache_root"/work-*; do
    [ -d "$other" ] && [ "$other" != "$cache_root/work-$recipe_hash" ] || continue
    (
        exec 8>"$cache_root/.lock-${other##*/work-}"
        flock -n 8 && rm -rf "$other"
    ) || true
done

./scripts/install-deps.sh cmake ninja-build ccache dpkg-dev xz-utils perl util-linux \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools \
    qt6-base-dev qt6-base-dev-tools

jobs=$(nproc 2>/dev/null || echo 2)
triple=x86_64-w64-mingw32
work=$cache_root/work-$recipe_hash
stage=$work/stage
rm -rf "$work"
mkdir -p "$work" "$cache_root/downloads"
# Anything left from a failed run goes with the next; a finished run keeps only the SDK.
trap 'echo "windows-sdk.sh failed; partial work left in $work (removed by the next run)" >&2' ERR

# Paths inside the work folder reach ccache relative to it, so a changed recipe (a new work
# folder) still finds the objects of the last one.
export CCACHE_BASEDIR=$work
# Qt compiles with precompiled headers; ccache caches those compiles only with these.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

phase_start=0
total_start=$(date +%s)
phase() {
    local now
    now=$(date +%s)
    if [ -n "${phase_name:-}" ]; then
        echo "== $phase_name: $(( now - phase_start )) s"
    fi
    phase_name=$1
    phase_start=$now
    [ -z "$phase_name" ] || echo "== $phase_name..."
}

# ---------------------------------------------------------------------------------------------
phase "source packages"
apt_dir=$cache_root/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' 'Identifier: Packages' \
    | sort -u | while read -r uri release component; do
        echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uri $release $component"
    done >"$apt_dir/sources.list"
apt_opts=(-q -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
    -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache=" -o "APT::Sandbox::User=root")
apt-get "${apt_opts[@]}" update >"$work/apt-update.log"
(
    cd "$cache_root/downloads"
    # The newest version the archive really serves: an index may name a version whose files
    # the mirror has not got (yet, or any more).
    for pkg in qt6-base openssl curl cpp-httplib; do
        got=""
        for version in $(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' \
                | sort -u | sort -rV); do
            if apt-get "${apt_opts[@]}" source --download-only "$pkg=$version" \
                    >>"$work/apt-source.log" 2>&1; then
                got=$version
                break
            fi
        done
        [ -n "$got" ] || { echo "no source of $pkg could be fetched (see $work/apt-source.log)" >&2; exit 1; }
        echo "${pkg}_$got" >>"$work/versions.txt"
    done
    # Wine's LGPL tablet headers stand in for the Wintab ones Debian's Qt tarball leaves out.
    # (A binary package, so through the machine's own lists; downloaded, never installed.)
    apt-get -q -o APT::Sandbox::User=root download libwine-dev >>"$work/apt-source.log"
)
mkdir -p "$work/src"
for pkg in qt6-base openssl curl cpp-httplib; do
    dsc=$cache_root/downloads/$(grep "^${pkg}_" "$work/versions.txt" | sed 's/_[0-9]*:/_/').dsc
    dpkg-source --no-check -x "$dsc" "$work/src/$pkg" >/dev/null
done
wine_deb=$(ls -t "$cache_root/downloads/libwine-dev_"*.deb | head -1)
dpkg-deb -x "$wine_deb" "$work/libwine-dev"
basename "$wine_deb" .deb >>"$work/versions.txt"

# The toolchain file every part is configured with.
cat >"$work/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $triple-gcc-posix)
set(CMAKE_CXX_COMPILER $triple-g++-posix)
set(CMAKE_RC_COMPILER $triple-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

# ---------------------------------------------------------------------------------------------
phase "Qt configure"
qt_src=$work/src/qt6-base
mkdir -p "$qt_src/src/3rdparty/wintab"
wine_headers=$work/libwine-dev/usr/include/wine/wine/windows
cp "$wine_headers/pktdef.h" "$qt_src/src/3rdparty/wintab/"
cp "$wine_headers/wintab.h" "$qt_src/src/3rdparty/wintab/wine_wintab.h"
# Wine's header declares its A/W type pairs with Wine's own macros.
cat >"$qt_src/src/3rdparty/wintab/wintab.h" <<'EOF'
#ifndef WINTAB_FROM_WINE_H
#define WINTAB_FROM_WINE_H
#ifdef UNICODE
#  define WINELIB_NAME_AW(name) name##W
#else
#  define WINELIB_NAME_AW(name) name##A
#endif
#define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
/* The original header's calling convention for its function pointers, which Qt's plugin uses. */
#ifndef API
#  define API WINAPI
#endif
#include "wine_wintab.h"
#endif
EOF
mkdir -p "$work/build-qt"
(
    cd "$work/build-qt"
    "$qt_src/configure" -prefix "$sdk" -release -static -static-runtime \
        -xplatform win32-g++ -qt-host-path /usr -ccache \
        -nomake examples -nomake tests -no-dbus -no-opengl -no-icu \
        -qt-zlib -qt-pcre -qt-libpng -qt-freetype -qt-harfbuzz \
        -no-feature-sql -no-feature-network -no-feature-printsupport -no-feature-xml \
        -no-feature-concurrent -no-feature-vulkan -no-feature-jpeg -no-feature-gif \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >"$work/qt-configure.log" 2>&1
)

phase "Qt build"
cmake --build "$work/build-qt" -j "$jobs" >"$work/qt-build.log" 2>&1

phase "Qt install"
DESTDIR="$stage" cmake --install "$work/build-qt" >"$work/qt-install.log"

# ---------------------------------------------------------------------------------------------
phase "OpenSSL"
(
    cd "$work/src/openssl"
    # The folders named here are compiled into every object (and mean nothing on Windows, where
    # no configuration file is read): a fixed name keeps those objects in ccache across recipes.
    ./Configure mingw64 no-shared no-tests no-module --prefix=/mingw-sdk --libdir=lib \
        --openssldir=/mingw-sdk/ssl CC="ccache $triple-gcc-posix" AR=$triple-ar \
        RANLIB=$triple-ranlib RC=$triple-windres >"$work/openssl-configure.log"
    make -j"$jobs" build_sw >"$work/openssl-build.log" 2>&1
    make DESTDIR="$work/openssl-install" install_sw >"$work/openssl-install.log" 2>&1
    mkdir -p "$stage$sdk"
    cp -a "$work/openssl-install/mingw-sdk/include" "$work/openssl-install/mingw-sdk/lib" \
        "$stage$sdk/"
    # Its pkg-config files name the fixed folder; nothing here reads them.
    rm -rf "$stage$sdk/lib/pkgconfig"
)

# ---------------------------------------------------------------------------------------------
phase "curl"
ssl=$stage$sdk
cmake -S "$work/src/curl" -B "$work/build-curl" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$sdk" -DCMAKE_C_COMPILER_LAUNCHER=ccache \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBPSL=OFF \
    -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_USE_OPENSSL=ON -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
    -DOPENSSL_ROOT_DIR="$ssl" -DOPENSSL_INCLUDE_DIR="$ssl/include" \
    -DOPENSSL_CRYPTO_LIBRARY="$ssl/lib/libcrypto.a" -DOPENSSL_SSL_LIBRARY="$ssl/lib/libssl.a" \
    -DLIB_EAY="$ssl/lib/libcrypto.a" -DSSL_EAY="$ssl/lib/libssl.a" \
    -DOPENSSL_USE_STATIC_LIBS=ON >"$work/curl-configure.log"
cmake --build "$work/build-curl" -j "$jobs" >"$work/curl-build.log"
DESTDIR="$stage" cmake --install "$work/build-curl" >"$work/curl-install.log"

# ---------------------------------------------------------------------------------------------
phase "finish"
# The test programs' HTTP(S) servers use cpp-httplib as one header (Debian's binary package
# ships it split, for its compiled library); kept apart from the libraries the application links.
mkdir -p "$stage$sdk/test-include"
cp "$work/src/cpp-httplib/httplib.h" "$stage$sdk/test-include/"
cp "$work/versions.txt" "$stage$sdk/sdk-versions.txt"
rm -rf "$sdk"
mv "$stage$sdk" "$sdk"
rm -rf "$work"
# Older recipes' SDKs are no use to this checkout; leave them to whoever made them but say so.
for other in "$cache_root"/mingw-sdk-*; do
    [ "$other" = "$sdk" ] || echo "(an SDK of another recipe is still in $other)"
done
phase ""
echo "Windows SDK built in $(( $(date +%s) - total_start )) s: $sdk ($(du -sh "$sdk" | cut -f1))"
