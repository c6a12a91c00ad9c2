#!/usr/bin/env bash
# The Windows build on a screen: under Wine on a virtual X server, with Qt's own `windows`
# platform, the application (tests/app/headless_app_main.cpp with its window shown: it presses
# Connect MT5 and Connect HUB as a user would) copies the sample session of demo_hub.exe onto the
# simulated terminal, once at Wine's 96 DPI and once at 144 DPI. Each run must end with the
# mapping.json that the Linux build leaves after the same session; a screenshot of each is kept.
# Then mt5_slave.exe itself is started on that screen and must come up (its "startup_ok").
#
# Usage: scripts/windows-session.sh BUILD_DIR_WINDOWS
# Called by check-windows.sh, which sets up WINEPREFIX and the other Wine variables.
# BUILD_DIR names the native build (default build); its two programs are built when missing.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
win_build=$(cd "$1" && pwd)
win_bin=$win_build/bin
out=$win_build/session
rm -rf "$out"
mkdir -p "$out"
: "${WINEPREFIX:?run through scripts/check-windows.sh}"

native=${BUILD_DIR:-build}
if [ ! -x "$native/bin/headless_app" ] || [ ! -x "$native/bin/demo_hub" ]; then
    ./scripts/install-deps.sh
    cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$native" -j "$(nproc 2>/dev/null || echo 2)" --target headless_app demo_hub
fi
native_bin=$(cd "$native/bin" && pwd)

# Waits until the file $1 has not changed for 3 s (at most $2 s).
wait_until_quiet() {
    local file=$1 limit=$2 last="" now same=0 i
    for (( i = 0; i < limit; i++ )); do
        now=$(stat -c '%s %Y' "$file" 2>/dev/null || true)
        if [ -n "$now" ] && [ "$now" = "$last" ]; then
            same=$(( same + 1 ))
            [ $same -lt 3 ] || return 0
        else
            same=0
        fi
        last=$now
        sleep 1
    done
}

# The port demo_hub printed on its first line ("listening HOST:PORT"); the Windows build ends
# its lines with CR LF.
hub_port() {
    wait_for_text "$1" 30 "listening " >/dev/null
    tr -d '\r' <"$1" | sed -n 's/^listening .*:\([0-9]*\)$/\1/p' | head -1
}

# The session copied until the hub's script is done and the application's log is quiet.
# $1: folder of the run; $2, $3: the commands that start the hub and the application; $4: the
# application's log; $5: a command run once the session is over, before both are stopped.
run_session() {
    local dir=$1 hub_cmd=$2 app_cmd=$3 log=$4 when_done=${5:-true}
    local hub_pid app_pid port
    $hub_cmd --host 127.0.0.1 --port 0 --key demo >"$dir/hub.out" 2>&1 &
    hub_pid=$!
    port=$(hub_port "$dir/hub.out")
    if [ -z "$port" ]; then
        echo "the hub printed no port: $(head -c 200 "$dir/hub.out")" >&2
        kill "$hub_pid" 2>/dev/null || true
        return 1
    fi
    $app_cmd 127.0.0.1 "$port" demo >"$dir/app.out" 2>&1 &
    app_pid=$!
    local ok=0
    if wait_for_text "$dir/hub.out" 120 "script done" && wait_until_quiet "$log" 30; then
        ok=1
        $when_done
    fi
    kill "$app_pid" "$hub_pid" 2>/dev/null || true
    wait "$app_pid" "$hub_pid" 2>/dev/null || true
    [ $ok = 1 ]
}

# --- Linux: the mapping to match ---------------------------------------------------------------
mkdir -p "$out/linux/appdata"
export APPDATA_LINUX=$out/linux/appdata
linux_app() { APPDATA="$APPDATA_LINUX" QT_QPA_PLATFORM=offscreen exec "$native_bin/headless_app" "$@"; }
linux_log=$APPDATA_LINUX/Halvorex/Slave/logs/slave.log
run_session "$out/linux" "$native_bin/demo_hub" linux_app "$linux_log"
linux_mapping=$APPDATA_LINUX/Halvorex/Slave/data/mapping.json
echo "Linux mapping.json: $(tr -d ' \n' <"$linux_mapping")"

# --- Windows ----------------------------------------------------------------------------------
xvfb_pid=""
trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true' EXIT
# A virtual screen, where the programs draw with Qt's windows platform (not the tests' offscreen).
start_virtual_screen "$out/xvfb.log"

win_data=$(wine_folder APPDATA)/Halvorex/Slave
win_app() { exec wine explorer /desktop=Halvorex,1600x1200 "$win_bin/headless_app.exe" "$@" --show; }
win_hub() { exec wine "$win_bin/demo_hub.exe" "$@"; }

set_dpi() {
    # Wine reads the screen's DPI when its processes start: a fresh Wine server for each.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    wineserver -w
}

status=0
for dpi in 96 144; do
    echo "Sample session under Wine at $dpi DPI"
    set_dpi "$dpi"
    rm -rf "$win_data"
    mkdir -p "$out/windows-$dpi"
    shot=$out/windows-$dpi.png
    if ! run_session "$out/windows-$dpi" win_hub win_app "$win_data/logs/slave.log" \
            "import -window root $shot"; then
        echo "the sample session did not run to its end at $dpi DPI" >&2
        status=1
    fi
    # Killing wine's own process leaves the Windows programs running: end them all.
    wineserver -k >/dev/null 2>&1 || true
    cp -r "$win_data" "$out/windows-$dpi/Slave" 2>/dev/null || true
    if python3 - "$linux_mapping" "$win_data/data/mapping.json" <<'PY'
import json, sys
a, b = (json.load(open(p, encoding="utf-8")) for p in sys.argv[1:])
sys.exit(0 if a == b else 1)
PY
    then
        echo "  mapping.json as on Linux: $(tr -d ' \r\n' <"$win_data/data/mapping.json")"
    else
        echo "  mapping.json differs from Linux's:" >&2
        cat "$win_data/data/mapping.json" >&2 || true
        status=1
    fi
    if [ -f "$shot" ]; then echo "  screenshot: $shot"; else echo "  no screenshot" >&2; status=1; fi
done

# mt5_slave.exe itself, on the session's data folder, at 96 DPI.
echo "mt5_slave.exe on the virtual screen"
set_dpi 96
: >"$win_data/logs/slave.log"
wine explorer /desktop=Halvorex,1600x1200 "$win_bin/mt5_slave.exe" >"$out/mt5_slave.out" 2>&1 &
slave_pid=$!
if wait_for_text "$win_data/logs/slave.log" 60 "startup_ok"; then
    sleep 3
    import -window root "$out/mt5_slave-96.png"
    echo "  started; screenshot: $out/mt5_slave-96.png"
else
    status=1
fi
kill "$slave_pid" 2>/dev/null || true
wineserver -k >/dev/null 2>&1 || true

echo "The self-update under Wine"
./scripts/windows-update.sh "$win_build" || status=1
exit $status
