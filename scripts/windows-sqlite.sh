#!/usr/bin/env bash
# Builds a static SQLite for x86_64-w64-mingw32 from Debian's `sqlite3` source package, for the
# Windows build's history store: the amalgamation (sqlite3.c) is made natively from the source
# tree, then compiled with mingw-w64 into lib/libsqlite3.a beside include/sqlite3.h.
#
# Usage: scripts/windows-sqlite.sh             build it unless it is there already
#        scripts/windows-sqlite.sh --print-dir  print its folder (built or not) and stop
# CMake takes the folder as COPIER_WINDOWS_SQLITE.
#
# It lives in $HALVOREX_SQLITE_CACHE (default ~/.cache/halvorex-sqlite)/mingw-sqlite-<hash of
# this recipe>, apart from the Qt SDK's cache, built in a staging folder and renamed into place
# when complete. The source package comes through a private apt configuration in that cache
# (deb-src lines for the archives the machine already uses); the machine's apt lists are left
# untouched.
set -euo pipefail
cd "$(dirname "$0")/.."

cache_root=${HALVOREX_SQLITE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/halvorex-sqlite}
recipe_hash=$(sha256sum <"$0" | cut -c1-12)
out=$cache_root/mingw-sqlite-$recipe_hash

if [ "${1:-}" = "--print-dir" ]; then
    echo "$out"
    exit 0
fi
if [ -f "$out/sqlite-version.txt" ]; then
    echo "Windows SQLite present: $out"
    exit 0
fi

mkdir -p "$cache_root"
exec 9>"$cache_root/.lock-$recipe_hash"
flock 9
if [ -f "$out/sqlite-version.txt" ]; then
    echo "Windows SQLite present: $out"
    exit 0
fi

./scripts/install-deps.sh dpkg-dev xz-utils tcl gcc make \
    gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

work=$cache_root/work-$recipe_hash
rm -rf "$work"
mkdir -p "$work" "$cache_root/downloads"
trap 'echo "windows-sqlite.sh failed; partial work left in $work (removed by the next run)" >&2' ERR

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
version=""
(
    cd "$cache_root/downloads"
    # The newest version the archive really serves.
    for v in $(apt-cache "${apt_opts[@]}" showsrc sqlite3 | sed -n 's/^Version: //p' \
            | sort -u | sort -rV); do
        if apt-get "${apt_opts[@]}" source --download-only "sqlite3=$v" >>"$work/apt-source.log" 2>&1; then
            echo "$v" >"$work/version"
            break
        fi
    done
)
[ -f "$work/version" ] || { echo "no source of sqlite3 could be fetched (see $work/apt-source.log)" >&2; exit 1; }
version=$(cat "$work/version")
dsc=$cache_root/downloads/sqlite3_${version#*:}.dsc
dpkg-source --no-check -x "$dsc" "$work/src" >/dev/null

# The amalgamation, made with the host's compiler and tclsh.
mkdir -p "$work/native"
(
    cd "$work/native"
    "$work/src/configure" --disable-tcl --disable-readline >"$work/configure.log" 2>&1
    make -j"$(nproc 2>/dev/null || echo 2)" sqlite3.c >"$work/make.log" 2>&1
)

# The library: thread-safe (the store's writer and the tab's reader are separate threads), no
# loadable extensions (nothing loads any, and it needs no dl functions).
stage=$work/stage
mkdir -p "$stage/lib" "$stage/include"
cc=x86_64-w64-mingw32-gcc-posix
command -v "$cc" >/dev/null || cc=x86_64-w64-mingw32-gcc
"$cc" -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_OMIT_LOAD_EXTENSION=1 -DSQLITE_DEFAULT_WAL_SYNCHRONOUS=1 \
    -c "$work/native/sqlite3.c" -o "$work/sqlite3.o"
x86_64-w64-mingw32-ar rcs "$stage/lib/libsqlite3.a" "$work/sqlite3.o"
cp "$work/native/sqlite3.h" "$work/src/src/sqlite3ext.h" "$stage/include/" 2>/dev/null \
    || cp "$work/native/sqlite3.h" "$stage/include/"
echo "sqlite3_$version" >"$stage/sqlite-version.txt"

rm -rf "$out"
mv "$stage" "$out"
rm -rf "$work"
echo "Windows SQLite built: $out"
