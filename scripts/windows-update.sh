#!/usr/bin/env bash
# The self-update of the Windows build for real, under Wine on a virtual X server:
# mt5_slave.exe, installed in a user folder with non-ASCII letters, finds a newer signed release
# in a manifest on a loopback HTTPS server, the user answers the prompt and the notice with Enter,
# it downloads and verifies the release, writes apply_update.bat and ends; the script replaces
# the executable and the new one starts.
#
# The release is mt5_slave_next.exe: the same program linked to report version 9.0.1, so the log
# shows which build started after the update, and the file in place shows which build is there
# (its digest). The server's certificate is
# made here and trusted through the Wine prefix's root store, which is where the Windows build
# looks (libcurl takes the system's roots on Windows); the key that signs the manifest is made
# here too.
#
# Usage: scripts/windows-update.sh BUILD_DIR_WINDOWS
# Called by check-windows.sh, which sets up WINEPREFIX and the other Wine variables.
set -euo pipefail
cd "$(dirname "$0")/.."
win_build=$(cd "$1" && pwd)
out=$win_build/update
rm -rf "$out"
mkdir -p "$out/www"
: "${WINEPREFIX:?run through scripts/check-windows.sh}"

wait_for_text() {
    local file=$1 limit=$2 text=$3 i
    for (( i = 0; i < limit * 10; i++ )); do
        if [ -f "$file" ] && grep -qF -- "$text" "$file"; then return 0; fi
        sleep 0.1
    done
    echo "no \"$text\" in $file within $limit s" >&2
    return 1
}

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
install_dir="$WINEPREFIX/drive_c/users/Jörg Ünal/Programme/Halvorex"
mkdir -p "$install_dir"
cp "$win_build/bin/mt5_slave.exe" "$install_dir/mt5_slave.exe"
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

appdata_win=$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')
data=$(winepath -u "$appdata_win" 2>/dev/null)/Halvorex/Slave
rm -rf "$data"
mkdir -p "$data/data"
cat >"$data/data/settings.json" <<JSON
{
  "hub_mode": "Local (this PC)",
  "hub_host": "127.0.0.1",
  "hub_port": 5005,
  "log_level": "INFO",
  "update": {
    "enabled": true,
    "manifest_url": "https://127.0.0.1:$port/manifest.json",
    "public_key_b64": "$public_key"
  }
}
JSON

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
else
    echo "  the update did not run to its end; the application's log:" >&2
    sed 's/^/    /' "$log" >&2 || true
    status=1
fi
import -window root "$out/after-update.png" 2>/dev/null || true
wineserver -k >/dev/null 2>&1 || true
exit $status
