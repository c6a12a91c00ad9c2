#!/usr/bin/env bash
# Installs the Debian packages the project builds with, only those that are missing.
# Usage: scripts/install-deps.sh [package...]   (no arguments: the native build's packages)
set -euo pipefail

packages=("$@")
[ ${#packages[@]} -gt 0 ] || packages=(
    build-essential cmake pkg-config
    # A compiler cache: a second clone's build (CI's, a worktree's) comes mostly from it.
    ccache
    qt6-base-dev
    # lupdate and lrelease: the window's translations (i18n/*.ts), compiled into the build.
    qt6-l10n-tools
    nlohmann-json3-dev
    libspdlog-dev libfmt-dev
    libcurl4-openssl-dev libssl-dev ca-certificates
    libgtest-dev libgmock-dev
    libbenchmark-dev
    libsqlite3-dev
    libcpp-httplib-dev
    # Tests and benchmarks of the Python bridge need an interpreter with its shared runtime
    # library; the application itself loads Python only when present.
    python3 libpython3-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
