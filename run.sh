#!/usr/bin/env bash
# Builds the application and starts it against the demo hub, on the simulated terminal, with a
# data folder of its own under the build folder. Closing the window also stops the demo hub.
#
#   ./run.sh                        on a desktop
#   xvfb-run -a ./run.sh            without a display (virtual X server)
#   QT_QPA_PLATFORM=offscreen ./run.sh   headless, nothing to look at but the log
set -euo pipefail
cd "$(dirname "$0")"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
    cat >&2 <<'MSG'
No display found. Run it under a virtual X server:
    xvfb-run -a ./run.sh          (Debian package: xvfb)
or headless, with the log on standard error only:
    QT_QPA_PLATFORM=offscreen ./run.sh
MSG
    exit 1
fi

./scripts/install-deps.sh

build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" --target mt5_slave demo_hub

port=${DEMO_HUB_PORT:-5005}
demo_root="$PWD/$build_dir/demo-appdata"
data_dir="$demo_root/Halvorex/Slave/data"
mkdir -p "$data_dir"
# Point the demo at the demo hub. The account key comes from the environment, so it never sits
# in the settings file.
if [ ! -f "$data_dir/settings.json" ]; then
    cat >"$data_dir/settings.json" <<JSON
{
  "terminal_path": "",
  "expected_login": "",
  "hub_mode": "Local (this PC)",
  "hub_host": "127.0.0.1",
  "hub_port": $port,
  "multiplier": 1.0,
  "magic": 777001,
  "sym_prefix": "",
  "sym_suffix": "",
  "fixed_lot_enabled": false,
  "fixed_lot": 0.1,
  "execution_enabled": true,
  "log_level": "INFO",
  "update": {
    "enabled": true,
    "manifest_url": "",
    "public_key_b64": ""
  }
}
JSON
fi

"$build_dir/bin/demo_hub" --host 127.0.0.1 --port "$port" --key demo &
hub_pid=$!
trap 'kill "$hub_pid" 2>/dev/null || true; wait "$hub_pid" 2>/dev/null || true' EXIT

echo "Demo hub on 127.0.0.1:$port (account key: demo). In the window press Connect MT5, then Connect HUB."
# The simulated terminal keeps its account and positions beside the data folder, as a real
# terminal keeps them while the application restarts.
APPDATA="$demo_root" MT5_BACKEND=sim MT5_SIM_STATE="$demo_root/sim-terminal-state.json" \
    HUB_ACCOUNT_KEY=demo "$build_dir/bin/mt5_slave"
