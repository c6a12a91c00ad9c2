#!/usr/bin/env bash
# The self-update of the Windows build for real, under Wine on a virtual X server:
# mt5_slave.exe, installed in a user folder with non-ASCII letters, finds a newer signed release
# in a manifest on a loopback HTTPS server, the user answers the prompt and the notice with Enter,
# it downloads and verifies the release, writes apply_update.bat and ends; the script replaces
# the executable and the new one starts. With INSTALLED_EXE, the program the installer put there
# updates itself instead, on the data folder it has: only the settings' "update" member is
# written, and the rest of the data folder must come through as it was.
#
# The release is mt5_slave_next.exe: the same program linked to report version 9.0.1, so the log
# shows which build started after the update, and the file in place shows which build is there
# (its digest). The server's certificate is
# made here and trusted through the Wine prefix's root store, which is where the Windows build
# looks (libcurl takes the system's roots on Windows); the key that signs the manifest is made
# here too.
#
# Usage: scripts/windows-update.sh BUILD_DIR_WINDOWS [INSTALLED_EXE]
# Called by windows-session.sh and windows-installer-check.sh, with WINEPREFIX and DISPLAY (a
# virtual screen of scripts/wine-env.sh) set up. Keeps its files in BUILD_DIR_WINDOWS/update, or
# update-installed with INSTALLED_EXE.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-env.sh
win_build=$(cd "$1" && pwd)
installed_exe=${2:-}
out=$win_build/update
[ -z "$installed_exe" ] || out=$win_build/update-installed
rm -rf "$out"
mkdir -p "$out/www"
: "${WINEPREFIX:?run through scripts/check-windows.sh}"
: "${DISPLAY:?the prompt is answered on a screen: start_virtual_screen of scripts/wine-env.sh}"
# The prompt must come up on that screen, through Qt's own windows platform: under the offscreen
# one that check-windows.sh hands the test programs, it would wait, drawn nowhere, for ever.
unset WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR

# --- the server's certificate, in the prefix's root store ------------------------------------
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$out/tls-key.pem" -out "$out/tls-cert.pem" 2>/dev/null
openssl x509 -in "$out/tls-cert.pem" -outform DER -out "$out/tls-cert.der"
python3 - "$out/tls-cert.der" "$out/trust.reg" <<'PY'
import hashlib, struct, sys
der = open(sys.argv[1], "rb").read()
# A serialised certificate as Windows keeps it in a registry store: the certificate property
# (id 32), then its length, then the DER bytes; the key is named by the SHA-1 thumbprint.
blob = struct.pack("<III", 32, 1, len(der)) + der
thumb = hashlib.sha1(der).hexdigest().upper()
with open(sys.argv[2], "w", newline="\r\n") as reg:
    reg.write("REGEDIT4\n\n")
    reg.write("[HKEY_CURRENT_USER\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\"
              + thumb + "]\n")
    reg.write('"Blob"=hex:' + ",".join("%02x" % b for b in blob) + "\n")
PY
wine regedit /S "$(winepath -w "$out/trust.reg")" >/dev/null 2>&1
wineserver -w

# --- the installed program and its settings ---------------------------------------------------
if [ -n "$installed_exe" ]; then
    install_dir=$(dirname "$installed_exe")
else
    install_dir="$WINEPREFIX/drive_c/users/Jörg Ünal/Programme/Halvorex"
    mkdir -p "$install_dir"
    cp "$win_build/bin/mt5_slave.exe" "$install_dir/mt5_slave.exe"
fi
old_digest=$(sha256sum "$install_dir/mt5_slave.exe" | cut -c1-64)

cp "$win_build/bin/mt5_slave_next.exe" "$out/www/mt5_slave.exe"
new_digest=$(sha256sum "$out/www/mt5_slave.exe" | cut -c1-64)

# The HTTPS server, on a free loopback port.
python3 - "$out/www" "$out/tls-cert.pem" "$out/tls-key.pem" >"$out/server.out" 2>&1 <<'PY' &
import functools, http.server, ssl, sys
root, cert, key = sys.argv[1:]
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print("port", server.server_address[1], flush=True)
server.serve_forever()
PY
server_pid=$!
trap 'kill "$server_pid" 2>/dev/null || true' EXIT
wait_for_text "$out/server.out" 20 "port " >/dev/null
port=$(sed -n 's/^port //p' "$out/server.out")

version=9.0.1
url="https://127.0.0.1:$port/mt5_slave.exe"
openssl genpkey -algorithm ed25519 -out "$out/sign-key.pem" 2>/dev/null
public_key=$(openssl pkey -in "$out/sign-key.pem" -pubout -outform DER | tail -c 32 | base64 -w0)
printf '%s|%s|%s' "$version" "$new_digest" "$url" >"$out/signed.txt"
signature=$(openssl pkeyutl -sign -rawin -inkey "$out/sign-key.pem" -in "$out/signed.txt" | base64 -w0)
cat >"$out/www/manifest.json" <<JSON
{"version": "$version", "url": "$url", "sha256": "$new_digest", "sig_b64": "$signature"}
JSON

data=$(wine_folder APPDATA)/Halvorex/Slave
update_settings=$(cat <<JSON
{
  "enabled": true,
  "manifest_url": "https://127.0.0.1:$port/manifest.json",
  "public_key_b64": "$public_key"
}
JSON
)
if [ -n "$installed_exe" ]; then
    # The trader's settings as they are, with the update check turned on.
    python3 - "$data/data/settings.json" "$update_settings" <<'PY'
import json, sys
path, update = sys.argv[1], json.loads(sys.argv[2])
settings = json.load(open(path, encoding="utf-8-sig"))
settings["update"] = update
open(path, "w", encoding="utf-8", newline="\r\n").write(json.dumps(settings, indent=2) + "\n")
PY
else
    rm -rf "$data"
    mkdir -p "$data/data"
    cat >"$data/data/settings.json" <<JSON
{
  "hub_mode": "Local (this PC)",
  "hub_host": "127.0.0.1",
  "hub_port": 5005,
  "log_level": "INFO",
  "update": $update_settings
}
JSON
fi
cp -r "$data/data" "$out/data-before"

# --- the update --------------------------------------------------------------------------------
status=0
log=$data/logs/slave.log
wine explorer /desktop=Halvorex,1600x1200 "$(winepath -w "$install_dir/mt5_slave.exe")" \
    >"$out/mt5_slave.out" 2>&1 &
# The prompt comes up once the offer has been checked; Enter answers it with its default, Yes.
# Then the notice that the program restarts, closed with Enter as well.
if wait_for_text "$log" 60 "startup_ok" && sleep 8 && xdotool mousemove 800 600 key Return \
    && wait_for_text "$log" 60 "update_staged" && sleep 3 && xdotool key Return \
    && wait_for_text "$data/logs/update.log" 60 "replaced on attempt" \
    && wait_for_text "$log" 60 "startup_ok version=$version"; then
    installed_digest=$(sha256sum "$install_dir/mt5_slave.exe" | cut -c1-64)
    if [ "$installed_digest" = "$new_digest" ] && [ "$installed_digest" != "$old_digest" ]; then
        echo "  the update replaced $install_dir/mt5_slave.exe and the new build started:"
        grep -F "startup_ok" "$log" | sed 's/^/    /'
        sed 's/^/    update.log: /' "$data/logs/update.log"
    else
        echo "  the program in place is not the new build" >&2
        status=1
    fi
    # The files as the trader's data: the settings' values (the window that closed for the
    # update saves them in its own layout), the history's rows (the database file itself
    # changes as SQLite folds its journal in), every other file byte for byte.
    cp -r "$data/data" "$out/data-after"
    if python3 - "$out/data-before" "$out/data-after" >"$out/data-compared.txt" 2>&1 <<'PY'
import json, os, sqlite3, sys
before, after = sys.argv[1:]
def history_rows(folder):
    db = sqlite3.connect(os.path.join(folder, "history.sqlite3"))
    tables = [t for (t,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table'")]
    return {t: sorted(map(repr, db.execute(f'SELECT * FROM "{t}"'))) for t in tables}
changed, compared, rows = [], [], 0
for name in sorted(os.listdir(before)):
    if name == "instance.lock" or name.endswith(("-wal", "-shm")):
        continue
    compared.append(name)
    a, b = os.path.join(before, name), os.path.join(after, name)
    if not os.path.exists(b):
        changed.append(name + " is gone")
    elif name == "settings.json":
        old, new = (json.load(open(p, encoding="utf-8-sig")) for p in (a, b))
        changed += [f"settings.json {k}: {old[k]!r} -> {new.get(k)!r}" for k in old
                    if new.get(k) != old[k]]
    elif name == "history.sqlite3":
        old, new = history_rows(before), history_rows(after)
        rows = sum(map(len, old.values()))
        if old != new:
            changed.append("history.sqlite3 rows differ")
    elif open(a, "rb").read() != open(b, "rb").read():
        changed.append(name)
history = f" (the history's {rows} rows)" if "history.sqlite3" in compared else ""
print("\n".join(changed) if changed else f"{', '.join(compared)} as they were{history}")
sys.exit(1 if changed else 0)
PY
    then
        echo "  the data folder was kept: $(cat "$out/data-compared.txt")"
    else
        echo "  the data folder changed:" >&2
        sed 's/^/    /' "$out/data-compared.txt" >&2
        status=1
    fi
else
    echo "  the update did not run to its end; the application's log:" >&2
    sed 's/^/    /' "$log" >&2 || true
    status=1
fi
# startup_ok comes before the window is drawn: a moment more, or the picture shows only the taskbar.
sleep 3
import -window root "$out/after-update.png" 2>/dev/null || true
wineserver -k >/dev/null 2>&1 || true
exit $status
