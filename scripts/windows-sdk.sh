#!/usr/bin/env bash
# The static Windows SDK (Qt, OpenSSL, libcurl for x86_64-w64-mingw32) that the cross-build links:
# taken from the cache when it holds the current recipe's SDK, else unpacked from a prebuilt
# archive of that recipe when one is at hand, else built by scripts/windows-sdk-recipe.sh.
#
# Usage: scripts/windows-sdk.sh            make the SDK present (unpack or build)
#        scripts/windows-sdk.sh --no-build  make it present only if an archive has it (status 0
#                                           either way; --print-dir's folder tells)
#        scripts/windows-sdk.sh --print-dir print the SDK folder (present or not) and stop
#
# The recipe is scripts/windows-sdk-recipe.sh, and only it: its SHA-256 names the SDK
# (mingw-sdk-<first 12 hex digits>) in $HALVOREX_SDK_CACHE (default ~/.cache/halvorex-slave),
# so this wrapper can change without making a prebuilt SDK useless.
#
# The archive is mingw-sdk-<hash>.tar.xz with its digest in mingw-sdk-<hash>.tar.xz.sha256, looked
# for in $HALVOREX_SDK_ARCHIVE_DIR when set, then in ../shared/windows-sdk beside the checkout,
# then in /work/shared/windows-sdk. It holds one folder, mingw-sdk-<hash>/, as built under some
# other cache root; the text files that name that root (CMake, pkg-config, qmake files,
# curl-config, target_qt.conf) are rewritten to this cache root before the folder is renamed into
# place, so it works under any root. A digest that does not match is an error, not a fall-back:
# a damaged or altered archive must be looked at, not silently replaced by a 45-minute build.
set -euo pipefail
cd "$(dirname "$0")/.."

recipe=scripts/windows-sdk-recipe.sh
cache_root=${HALVOREX_SDK_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/halvorex-slave}
# The recipe names its SDK under the root as given, from the checkout: the same path here.
[[ $cache_root = /* ]] || cache_root=$PWD/$cache_root
recipe_hash=$(sha256sum <"$recipe" | cut -c1-12)
sdk=$cache_root/mingw-sdk-$recipe_hash

if [ "${1:-}" = "--print-dir" ]; then
    echo "$sdk"
    exit 0
fi
if [ -f "$sdk/sdk-versions.txt" ]; then
    echo "Windows SDK present: $sdk"
    exit 0
fi

find_archive() {
    local dirs=() dir
    [ -z "${HALVOREX_SDK_ARCHIVE_DIR:-}" ] || dirs+=("$HALVOREX_SDK_ARCHIVE_DIR")
    dirs+=("$PWD/../shared/windows-sdk" /work/shared/windows-sdk)
    for dir in "${dirs[@]}"; do
        if [ -f "$dir/mingw-sdk-$recipe_hash.tar.xz" ] \
                && [ -f "$dir/mingw-sdk-$recipe_hash.tar.xz.sha256" ]; then
            echo "$dir/mingw-sdk-$recipe_hash.tar.xz"
            return 0
        fi
    done
    return 1
}

# The paths the archive's text files give for the SDK: each ends in the SDK's own folder name.
# The shortest is where it was built; longer ones are its staging folder during the build (curl's
# pkg-config and curl-config name OpenSSL's libraries there).
named_sdk_paths() {
    local tree=$1
    grep -rhoIE -- "/[^[:space:]\"'=:;]*/$(basename "$tree")" "$tree" | sort -u \
        | awk '{ print length, $0 }' | sort -n | cut -d' ' -f2-
}

# Rewrites the unpacked SDK $1 to work as the folder $2: every path its text files give for the
# SDK becomes $2, and the rest of the old cache root (build folders, which no longer exist) the
# new one. One pass over each file, so that a new root inside the old one is not rewritten twice.
relocate() {
    local tree=$1 here=$2 paths built_as
    paths=$(named_sdk_paths "$tree")
    built_as=$(head -1 <<<"$paths")
    [ -n "$built_as" ] || { echo "windows-sdk.sh: cannot tell where the SDK was built" >&2; return 1; }
    # Text files only (-I): the one binary that names the old root, libQt6Core.a, holds Qt's
    # compiled-in install prefix, which a static build with its plugins linked in never uses (and
    # which would mean nothing on the Windows machine anyway).
    grep -rlIF --null -- "$(dirname "$built_as")" "$tree" \
        | PATHS=$paths OLD_ROOT=$(dirname "$built_as") SDK=$here NEW_ROOT=$(dirname "$here") \
            xargs -0 -r perl -pi -e '
                BEGIN {
                    %to = map { $_ => $ENV{SDK} } split /\n/, $ENV{PATHS};
                    $to{$ENV{OLD_ROOT}} = $ENV{NEW_ROOT};
                    $any = join "|", map { quotemeta } sort { length $b <=> length $a } keys %to;
                }
                s/($any)/$to{$1}/g;'
    # qmake's target_qt.conf names the host's Qt and the SDK relative to its own folder, so it
    # depends on the depth of the root, not only on its name.
    local conf=$tree/bin/target_qt.conf
    if [ -f "$conf" ]; then
        HP=$(realpath -s -m --relative-to="$here/bin" /usr) \
            HD=$(realpath -s -m --relative-to=/usr "$here") \
            perl -pi -e 's/^HostPrefix=.*/HostPrefix=$ENV{HP}/; s/^HostData=.*/HostData=$ENV{HD}/' \
            "$conf"
    fi
    echo "$built_as" >"$tree/relocated-from.txt"
}

unpack_archive() {
    local archive=$1 want got
    want=$(cut -d' ' -f1 <"$archive.sha256")
    echo "Unpacking the Windows SDK from $archive"
    got=$(sha256sum <"$archive" | cut -c1-64)
    if [ "$want" != "$got" ]; then
        echo "windows-sdk.sh: $archive has SHA-256 $got, but its .sha256 file says $want" >&2
        return 1
    fi
    # (Not local: the locked subshell below removes it when it ends, whichever way.)
    stage=$(mktemp -d "$cache_root/unpack-$recipe_hash.XXXXXX")
    trap 'rm -rf "$stage"' EXIT
    tar -xJf "$archive" -C "$stage"
    local tree=$stage/mingw-sdk-$recipe_hash
    if [ ! -f "$tree/sdk-versions.txt" ]; then
        echo "windows-sdk.sh: $archive holds no mingw-sdk-$recipe_hash/sdk-versions.txt" >&2
        return 1
    fi
    relocate "$tree" "$sdk"
    rm -rf "$sdk"
    mv "$tree" "$sdk"
    echo "Windows SDK unpacked in $(( SECONDS - unpack_started )) s: $sdk" \
        "(built as $(cat "$sdk/relocated-from.txt"))"
}

if archive=$(find_archive); then
    mkdir -p "$cache_root"
    # The recipe's lock: a build or another unpacking of this SDK is waited for.
    (
        flock 9
        [ -f "$sdk/sdk-versions.txt" ] && exit 0
        unpack_started=$SECONDS
        unpack_archive "$archive"
    ) 9>"$cache_root/.lock-$recipe_hash"
    [ -f "$sdk/sdk-versions.txt" ] && exit 0
fi

if [ "${1:-}" = "--no-build" ]; then
    echo "No Windows SDK archive of recipe $recipe_hash found; not building it"
    exit 0
fi
exec "$recipe" "$@"
