#!/usr/bin/env bash
# Builds the per-user Windows installer, mt5_slave-setup-<version>.exe, from a Windows build with
# NSIS (installer/mt5_slave.nsi). With a certificate (WINDOWS_SIGN_PKCS12, see
# scripts/sign-windows.sh) mt5_slave.exe, termcheck.exe, the uninstaller and the installer are
# Authenticode-signed; the build's own programs are left as they are (signed copies go into the
# installer).
#
# Usage: scripts/windows-installer.sh BUILD_DIR_WINDOWS
# Writes BUILD_DIR_WINDOWS/installer/mt5_slave-setup-<version>.exe and prints its path last.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
./scripts/install-deps.sh nsis osslsigncode >&2
build=$(cd "$1" && pwd)
version=$(sed -n 's/.*APP_VERSION = "\([0-9.]*\)".*/\1/p' src/engine/app_version.cpp)
[ -n "$version" ] || { echo "no version in src/engine/app_version.cpp" >&2; exit 1; }
out=$build/installer
stage=$out/stage
rm -rf "$stage"
mkdir -p "$stage"
cp "$build/bin/mt5_slave.exe" "$build/bin/termcheck.exe" "$stage/"
for exe in "$stage"/*.exe; do
    ./scripts/sign-windows.sh "$exe" >&2
done
setup=$out/mt5_slave-setup-$version.exe
# makensis runs the signing command from the script's folder: the certificate by full path.
for var in WINDOWS_SIGN_PKCS12 WINDOWS_SIGN_PASSWORD_FILE; do
    [ -z "${!var:-}" ] || export "$var=$(realpath "${!var}")"
done
sign=()
[ -z "${WINDOWS_SIGN_PKCS12:-}" ] || sign=("-DSIGN_COMMAND=$repo/scripts/sign-windows.sh \"%1\"")
makensis -V2 -DVERSION="$version" -DBIN_DIR="$stage" -DOUT_FILE="$setup" \
    -DICON="$repo/src/app/resources/mt5_slave.ico" "${sign[@]}" installer/mt5_slave.nsi >&2
echo "$setup"
