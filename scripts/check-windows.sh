#!/usr/bin/env bash
# Cross-builds the whole project for 64-bit Windows with mingw-w64 against the static SDK of
# scripts/windows-sdk.sh (built first when it is missing), checks that mt5_slave.exe is one
# file, runs every test program under Wine, then runs the Windows application itself on a
# virtual X server: the demo hub's sample session copied as on Linux, with screenshots of the
# window at 96 and 144 DPI; then builds the per-user installer, signed with a throw-away
# certificate, and installs, reinstalls, updates and uninstalls it in a fresh Wine prefix.
# The Wine set-up the scripts share is scripts/wine-env.sh.
#
# Usage: scripts/check-windows.sh [extra ctest args]
# BUILD_DIR_WINDOWS picks the build folder (default build-windows); the Wine prefix lives in it.
# BUILD_DIR picks the native build whose programs give the Linux side of the session
# (default build, as ./test.sh leaves it; the two programs are built there when missing).
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
step_start=$started
step() {
    local now
    now=$(date +%s)
    echo "== [$(( now - started )) s] $*"
    step_start=$now
}

./scripts/install-deps.sh cmake ninja-build ccache nlohmann-json3-dev libspdlog-dev libfmt-dev \
    googletest g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools \
    binutils-mingw-w64-x86-64 wine wine64 xvfb xauth x11-utils xdotool imagemagick fonts-dejavu-core openssl python3 \
    nsis osslsigncode \
    qt6-l10n-tools  # the host's lrelease compiles the translations the Windows build embeds

# The SDK of the current recipe comes from the cache, else from the prebuilt archive beside the
# checkout (scripts/windows-sdk.sh unpacks it in seconds), else it is built (about 45 minutes).
# CI takes it from the cache or the archive but never builds it: a recipe changed since the
# archive was made leaves CI with the reduced check below, which says so, until the archive is
# made again. WINDOWS_SDK_IN_CI=0 asks CI for the reduced check. The SDK's folder appears
# complete or not at all; its list of versions is written last.
step "Windows SDK"
sdk=$(./scripts/windows-sdk.sh --print-dir)
full=1
if [ "${CI:-}" != true ]; then
    ./scripts/windows-sdk.sh
elif [ "${WINDOWS_SDK_IN_CI:-1}" = 1 ]; then
    ./scripts/windows-sdk.sh --no-build
fi
if [ ! -f "$sdk/sdk-versions.txt" ]; then
    full=0
    cat <<EOF
!! REDUCED WINDOWS CHECK: no Windows SDK in $sdk (in CI it comes from the cache or from the
!! archive of the current recipe, never from a build; WINDOWS_SDK_IN_CI=0 leaves it out).
!! Skipped: mt5_slave.exe and its one-file check, the application's and the updater's test
!! programs under Wine, the sample session and screenshots on the virtual screen, the
!! self-update and the installer under Wine. Run scripts/windows-sdk.sh once on this machine
!! to have them.
EOF
fi
sdk_args=(-DCOPIER_WINDOWS_SDK= -DCOPIER_BUILD_APP=OFF)
if [ $full = 1 ]; then
    # The history store's SQLite, built once per machine like the SDK (a few minutes).
    ./scripts/windows-sqlite.sh
    sdk_args=(-DCOPIER_WINDOWS_SDK="$sdk" -DCOPIER_BUILD_APP=ON
        -DCOPIER_WINDOWS_SQLITE="$(./scripts/windows-sqlite.sh --print-dir)")
fi

step "cross-build"
build_dir=${BUILD_DIR_WINDOWS:-build-windows}
jobs=$(nproc 2>/dev/null || echo 2)
launcher=()
# Paths below the checkout are hashed relative to it, so another clone reuses the cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Release "${sdk_args[@]}" -DCOPIER_BUILD_BENCH=OFF "${launcher[@]}" >"$build_dir/configure.log" 2>&1 \
    || { cat "$build_dir/configure.log"; exit 1; }
cmake --build "$build_dir" -j "$jobs"
bin=$(cd "$build_dir/bin" && pwd)

step "one file"
# What mt5_slave.exe imports must all come with Windows: Qt, the C++ runtime, OpenSSL and
# libcurl are inside it, so the self-update replaces one file.
system_dlls='^(advapi32|bcrypt|comctl32|comdlg32|crypt32|d3d9|d3d11|d3d12|dwmapi|dwrite|d2d1|dxgi|gdi32|imm32|kernel32|msvcrt|netapi32|ole32|oleaut32|rpcrt4|setupapi|shcore|shell32|shlwapi|user32|userenv|uxtheme|version|winmm|winspool\.drv|ws2_32|wtsapi32|authz|api-ms-win-[a-z0-9-]+|ucrtbase|ntdll|secur32|mpr|iphlpapi|dnsapi|normaliz|wldap32)(\.dll)?$'
one_file_ok=1
programs=(termcheck demo_hub hubcat)
[ $full = 0 ] || programs=(mt5_slave "${programs[@]}")
for exe in "${programs[@]}"; do
    dlls=$(x86_64-w64-mingw32-objdump -p "$bin/$exe.exe" | sed -n 's/^\s*DLL Name: //p' \
        | tr 'A-Z' 'a-z' | sort -u)
    size=$(stat -c %s "$bin/$exe.exe")
    echo "$exe.exe: $(( size / 1024 / 1024 )) MiB ($size bytes); imports: $(echo $dlls)"
    for dll in $dlls; do
        if ! [[ $dll =~ $system_dlls ]]; then
            echo "  $exe.exe needs $dll, which is not a Windows system library" >&2
            one_file_ok=0
        fi
    done
done
[ $one_file_ok = 1 ] || { echo "a Windows program needs more than its own file" >&2; exit 1; }

# A Wine prefix of the build's own, made without any window or question, and one Wine server
# kept up for the whole run so that each test program starts quickly.
step "Wine prefix"
status=0
source scripts/wine-env.sh
export WINEPREFIX
WINEPREFIX=$(cd "$build_dir" && pwd)/wineprefix
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine_prefix_ready
wineserver -p >/dev/null 2>&1 || true  # already running: that one serves the run
xvfb_pid=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
# Wine starts its system processes (services.exe, rpcss.exe, winedevice.exe...) with the first
# program that needs them, and they keep that program's Unix standard error open for as long as
# the Wine server lives. Had a test program started them, CTest would wait for that test's
# output pipe to close until the test's time-out. Starting them here, away from any pipe of
# CTest's, keeps every test's pipes its own.
wineboot </dev/null >/dev/null 2>&1 || true
# Wine hands no QT_* variable to Windows programs; WINE-prefixed ones reach them without the
# prefix. The Qt tests run on the offscreen platform, which on Windows looks for fonts only
# where QT_QPA_FONTDIR says.
export WINEQT_QPA_PLATFORM=offscreen
export WINEQT_QPA_FONTDIR=Z:/usr/share/fonts/truetype/dejavu

if [ $full = 1 ]; then
    step "the SDK archive under another cache root"
    ./scripts/windows-sdk-relocation-check.sh || status=1
fi

echo "Test programs left out of the Windows run:"
sed 's/^/  /' "$build_dir/tests_left_out.txt"

step "tests under Wine"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" "$@" || status=$?

if [ $full = 1 ]; then
    step "the application on a virtual screen"
    ./scripts/windows-session.sh "$build_dir" || status=$?

    # The installer, its programs and uninstaller signed with a certificate made here and thrown
    # away (a release is signed the same way with a real one: README, "Signing a release").
    step "the installer"
    signing=$build_dir/installer/test-signing
    rm -rf "$signing"
    mkdir -p "$signing"
    openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=Halvorex test signing" \
        -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
        -keyout "$signing/key.pem" -out "$signing/cert.pem" 2>/dev/null
    openssl rand -hex 16 >"$signing/password"
    openssl pkcs12 -export -inkey "$signing/key.pem" -in "$signing/cert.pem" \
        -passout "file:$signing/password" -out "$signing/cert.p12"
    if setup=$(WINDOWS_SIGN_PKCS12=$signing/cert.p12 WINDOWS_SIGN_PASSWORD_FILE=$signing/password \
            ./scripts/windows-installer.sh "$build_dir"); then
        echo "$(basename "$setup"): $(( $(stat -c %s "$setup") / 1024 / 1024 )) MiB"
        for signed in "$setup" "$build_dir/installer/stage/mt5_slave.exe"; do
            if osslsigncode verify -CAfile "$signing/cert.pem" -in "$signed" >/dev/null 2>&1; then
                echo "  signature verifies: $(basename "$signed")"
            else
                echo "  the signature of $signed does not verify" >&2
                status=1
            fi
        done
        ./scripts/windows-installer-check.sh "$build_dir" "$setup" "$signing/cert.pem" || status=1
    else
        echo "the installer was not built" >&2
        status=1
    fi
else
    echo "!! REDUCED WINDOWS CHECK: the application was neither built nor run (no Windows SDK)"
fi

step "done"
echo "check-windows.sh took $(( $(date +%s) - started )) s"
exit $status
