#!/usr/bin/env bash
# Authenticode-signs a Windows program in place with osslsigncode (SHA-256), when a certificate is
# given; without one it does nothing and says so.
#
# Usage: scripts/sign-windows.sh FILE.exe
#   WINDOWS_SIGN_PKCS12          the certificate with its private key and chain (.pfx / .p12)
#   WINDOWS_SIGN_PASSWORD_FILE   a file holding its password (or WINDOWS_SIGN_PASSWORD itself)
#   WINDOWS_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamp server, so that the signature outlives
#                                the certificate (a release wants one; the check does without)
# makensis calls it for the installer and its uninstaller (scripts/windows-installer.sh).
set -euo pipefail
file=$1
if [ -z "${WINDOWS_SIGN_PKCS12:-}" ]; then
    echo "not signed (no WINDOWS_SIGN_PKCS12): $file"
    exit 0
fi
password=${WINDOWS_SIGN_PASSWORD:-}
[ -z "${WINDOWS_SIGN_PASSWORD_FILE:-}" ] || password=$(cat "$WINDOWS_SIGN_PASSWORD_FILE")
args=(sign -pkcs12 "$WINDOWS_SIGN_PKCS12" -h sha256 -n "Halvorex MT5 Copier SLAVE")
[ -z "$password" ] || args+=(-pass "$password")
[ -z "${WINDOWS_SIGN_TIMESTAMP_URL:-}" ] || args+=(-ts "$WINDOWS_SIGN_TIMESTAMP_URL")
signed=$(mktemp "$file.signing.XXXXXX")
trap 'rm -f "$signed"' EXIT
rm -f "$signed"
osslsigncode "${args[@]}" -in "$file" -out "$signed" >/dev/null
mv "$signed" "$file"
echo "signed: $file"
