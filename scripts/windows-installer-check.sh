#!/usr/bin/env bash
# The installer under Wine, in a fresh Wine prefix of its own:
#  - a silent install: the program files, the Start-menu and desktop shortcuts, the uninstall
#    entry under HKCU (name, version, publisher, size, icon), no "Start with Windows" entry;
#  - the installed mt5_slave.exe --headless copies the demo hub's sample session (the build's
#    demo_hub.exe) into %APPDATA%\Halvorex\Slave;
#  - a silent install while it runs is refused (status 3) and leaves the program as it was;
#  - a silent reinstall with /AUTOSTART=1 /DESKTOP=0 keeps the data folder byte for byte, adds
#    the Run entry (with --minimized) and removes the desktop shortcut;
#  - a silent uninstall removes the program, its shortcuts and both registry entries, and keeps
#    the data folder;
#  - the installer's pages, shown on a virtual screen and saved as screenshots (not compared);
#    going through them installs the program again;
#  - the installed program updates itself (scripts/windows-update.sh with it) and keeps the data;
#  - the uninstaller with its pages asks whether the data folder goes too: answered No, it is
#    kept; installed again and answered Yes, it is gone (the question saved as a screenshot).
# With CA_FILE, the installed programs and uninstaller must carry a signature that verifies
# against it.
#
# Usage: scripts/windows-installer-check.sh BUILD_DIR_WINDOWS SETUP_EXE [CA_FILE]
# Called by check-windows.sh; sets up its own WINEPREFIX (BUILD_DIR_WINDOWS/installer/wineprefix).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(cd "$1" && pwd)
setup=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
ca_file=${3:-}
out=$build/installer/check
rm -rf "$out"
mkdir -p "$out"

source scripts/wine-env.sh
export WINEPREFIX=$build/installer/wineprefix
export WINEDEBUG=-all
# No menu entries or icons of the host's desktop for the prefix's shortcuts.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
xvfb_pid=""
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT
wine_prefix_ready fresh >/dev/null
user_dir=$(wine_folder USERPROFILE)
# Wine links the profile's Desktop to the host's home: a folder of the prefix's own instead.
for folder in Desktop Documents; do
    if [ -L "$user_dir/$folder" ]; then rm "$user_dir/$folder" && mkdir "$user_dir/$folder"; fi
done
local_appdata=$(wine_folder LOCALAPPDATA)
appdata=$(wine_folder APPDATA)
install_dir=$local_appdata/Programs/Halvorex/Slave
data=$appdata/Halvorex/Slave
start_menu=$appdata/Microsoft/Windows/Start\ Menu/Programs/Halvorex\ MT5\ Copier\ SLAVE.lnk
desktop=$user_dir/Desktop/Halvorex\ MT5\ Copier\ SLAVE.lnk
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\HalvorexSlave'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

status=0
fail() { echo "  FAILED: $*" >&2; status=1; }
pass() { echo "  ok: $*"; }
expect() {  # expect DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
reg_value() {  # reg_value KEY NAME: the value's data, or nothing
    wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
run_setup() {  # run_setup ARGS...: the installer's exit status (wine waits for it to end)
    local code=0
    wine "$setup" "$@" >/dev/null 2>&1 || code=$?
    return $code
}
count_in() { if [ -f "$1" ]; then grep -cF -- "$2" "$1" || true; else echo 0; fi; }
digest_of_data() { (cd "$data" && find data -type f ! -name instance.lock -print0 | sort -z | xargs -0 sha256sum); }

version=$(sed -n 's/.*APP_VERSION = "\([0-9.]*\)".*/\1/p' src/engine/app_version.cpp)

echo "Silent install into a fresh prefix"
expect "the installer ends with status 0" run_setup /S
expect "mt5_slave.exe, termcheck.exe and uninstall.exe in $install_dir" \
    test -f "$install_dir/mt5_slave.exe" -a -f "$install_dir/termcheck.exe" -a -f "$install_dir/uninstall.exe"
expect "the installed program is the one packed" \
    cmp -s "$install_dir/mt5_slave.exe" "$build/installer/stage/mt5_slave.exe"
expect "its version resource names the product and version" \
    test "$(strings -el "$install_dir/mt5_slave.exe" | grep -cxF -e "Halvorex MT5 Copier SLAVE" -e "$version")" -ge 2
expect "a Start-menu shortcut" test -f "$start_menu"
expect "a desktop shortcut" test -f "$desktop"
for pair in "DisplayName=Halvorex MT5 Copier SLAVE" "DisplayVersion=$version" "Publisher=Halvorex" \
        "DisplayIcon=$(winepath -w "$install_dir/mt5_slave.exe"),0" \
        "QuietUninstallString=\"$(winepath -w "$install_dir/uninstall.exe")\" /S"; do
    got=$(reg_value "$uninstall_key" "${pair%%=*}")
    expect "uninstall entry ${pair%%=*} = $got" test "$got" = "${pair#*=}"
done
size=$(reg_value "$uninstall_key" EstimatedSize)
expect "uninstall entry EstimatedSize = $size (KB)" test -n "$size" -a "$((size))" -gt 1000
expect "no Start with Windows entry unless asked" test -z "$(reg_value "$run_key" "Halvorex MT5 Copier SLAVE")"
if [ -n "$ca_file" ]; then
    for exe in mt5_slave.exe termcheck.exe uninstall.exe; do
        expect "$exe carries a signature that verifies" \
            osslsigncode verify -CAfile "$ca_file" -in "$install_dir/$exe" >"$out/verify-$exe.txt" 2>&1
    done
fi

echo "The installed program copies the sample session (headless)"
mkdir -p "$data/data"
hub_out=$out/hub.out
wine "$build/bin/demo_hub.exe" --port 0 --key demo --ping-ms 0 \
    --script "$(winepath -w tests/golden/sample/hub.jsonl)" >"$hub_out" 2>&1 &
hub_pid=$!
port=""
if wait_for_text "$hub_out" 60 "listening "; then
    port=$(tr -d '\r' <"$hub_out" | sed -n 's/^listening .*:\([0-9]*\)$/\1/p' | head -1)
fi
printf '{"hub_host": "127.0.0.1", "hub_port": %s}' "${port:-1}" >"$data/data/settings.json"
MT5_BACKEND=sim HUB_ACCOUNT_KEY=demo wine "$install_dir/mt5_slave.exe" --headless \
    >"$out/slave.out" 2>&1 &
slave_pid=$!
log=$data/logs/slave.log
for (( i = 0; i < 900; i++ )); do
    [ "$(count_in "$log" "| INFO | close ok: ")" -lt 2 ] || break
    sleep 0.1
done
expect "two opens and two closes copied by the installed program" \
    test "$(count_in "$log" "| INFO | open ok: ")" = 2 -a "$(count_in "$log" "| INFO | close ok: ")" = 2
kill "$hub_pid" 2>/dev/null || true

echo "An install while the program runs is refused"
before=$(sha256sum <"$install_dir/mt5_slave.exe")
code=0
run_setup /S || code=$?
expect "the installer ends with status 3 (got $code)" test "$code" = 3
expect "the running program's file is as it was" test "$(sha256sum <"$install_dir/mt5_slave.exe")" = "$before"
kill "$slave_pid" 2>/dev/null || true
wineserver -k >/dev/null 2>&1 || true
wineserver -w

echo "A reinstall over it keeps the data"
digest_of_data >"$out/data-before.txt"
expect "mapping.json is there to keep" test -s "$data/data/mapping.json"
expect "the reinstall (/AUTOSTART=1 /DESKTOP=0) ends with status 0" run_setup /S /AUTOSTART=1 /DESKTOP=0
digest_of_data >"$out/data-after.txt"
expect "settings, mapping and the rest of the data folder unchanged" cmp -s "$out/data-before.txt" "$out/data-after.txt"
run_value=$(reg_value "$run_key" "Halvorex MT5 Copier SLAVE")
expect "Start with Windows: $run_value" test "$run_value" = "\"$(winepath -w "$install_dir/mt5_slave.exe")\" --minimized"
expect "the desktop shortcut left out this time is gone" test ! -e "$desktop"

echo "Silent uninstall"
code=0
wine "$install_dir/uninstall.exe" /S >/dev/null 2>&1 || code=$?
wineserver -w  # the uninstaller runs on from a copy of itself; wait for that too
expect "the uninstaller ends with status 0 (got $code)" test "$code" = 0
expect "the program folder is gone" test ! -e "$install_dir"
expect "the shortcuts are gone" test ! -e "$start_menu" -a ! -e "$desktop"
expect "the uninstall entry is gone" test -z "$(reg_value "$uninstall_key" DisplayName)"
expect "the Start with Windows entry is gone" test -z "$(reg_value "$run_key" "Halvorex MT5 Copier SLAVE")"
digest_of_data >"$out/data-after-uninstall.txt"
expect "the data folder is kept as it was" cmp -s "$out/data-before.txt" "$out/data-after-uninstall.txt"

start_virtual_screen "$out/xvfb.log"

echo "The installer's pages on a virtual screen"
wine "$setup" >/dev/null 2>&1 &
# Welcome, folder, components, then the finish page; Enter takes the default button of each.
# The pages are looked at, not compared: a page that is late only makes a later shot.
shots=0
for page in welcome folder components finish; do
    sleep 4
    if import -window root "$out/page-$page.png" 2>/dev/null; then shots=$((shots + 1)); fi
    [ $page = finish ] || xdotool key Return 2>/dev/null || true
    [ $page != components ] || sleep 6  # the files are installed
done
expect "$shots screenshots of the installer's pages in $out" test $shots = 4
wineserver -k >/dev/null 2>&1 || true
wineserver -w
expect "the pages installed the program" test -f "$install_dir/mt5_slave.exe"

echo "The installed program updates itself"
if ./scripts/windows-update.sh "$build" "$install_dir/mt5_slave.exe" >"$out/update.txt" 2>&1; then
    pass "$(sed 's/^ *//; s/:$//' "$out/update.txt" | grep -E '^the (update|data)' | paste -sd ';' | sed 's/;/; /g')"
else
    fail "the update of the installed program: $(cat "$out/update.txt")"
fi
wineserver -k >/dev/null 2>&1 || true
wineserver -w

# uninstall_answering KEY SHOT: the uninstaller with its pages (it runs on from a copy of itself
# in the temporary folder). Enter takes the confirm page's Uninstall button; the question
# whether the data folder goes too, a second window of the uninstaller's title over its progress
# page, is photographed and answered with KEY (y or n, its buttons' letters); Enter closes the
# last page. True when the question came up and the uninstaller's windows are gone. Each key
# goes to a window focused first: with no window manager, nothing else gives one the focus.
uninstall_answering() {
    local key=$1 shot=$2 page question shown=1
    wine "$install_dir/uninstall.exe" >/dev/null 2>&1 &
    if uninstaller_windows_become 1; then
        page=$(uninstaller_windows)
        press_in "$page" Return
        if uninstaller_windows_become 2; then
            question=$(uninstaller_windows | grep -vxF "$page")
            import -window root "$shot" 2>/dev/null || true
            press_in "$question" "$key"
            uninstaller_windows_become 1 && press_in "$page" Return \
                && uninstaller_windows_become 0 && shown=0
        fi
    fi
    # Wine's own service processes may outlive the uninstaller: the prefix's server goes with them.
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w
    return $shown
}
uninstaller_windows() {
    xdotool search --onlyvisible --name "Halvorex MT5 Copier SLAVE Uninstall" 2>/dev/null || true
}
uninstaller_windows_become() {  # waits up to 30 s for that many windows of the uninstaller
    local i
    for (( i = 0; i < 300; i++ )); do
        [ "$(uninstaller_windows | wc -l)" != "$1" ] || return 0
        sleep 0.1
    done
    return 1
}
press_in() {  # press_in WINDOW KEY
    xdotool windowfocus "$1" 2>/dev/null || true
    sleep 0.5
    xdotool key "$2"
}

echo "The uninstaller's question, answered No"
digest_of_data >"$out/data-before-question.txt"
expect "the question came up (screenshot $out/uninstall-question.png)" \
    uninstall_answering n "$out/uninstall-question.png"
expect "the program folder is gone" test ! -e "$install_dir"
digest_of_data >"$out/data-after-no.txt"
expect "the data folder is kept as it was" cmp -s "$out/data-before-question.txt" "$out/data-after-no.txt"

echo "The uninstaller's question, answered Yes"
expect "installed again" run_setup /S
expect "the question came up (screenshot $out/uninstall-question-yes.png)" \
    uninstall_answering y "$out/uninstall-question-yes.png"
expect "the program folder is gone" test ! -e "$install_dir"
expect "the data folder is gone, and the vendor folder with it" test ! -e "$appdata/Halvorex"
wineserver -k >/dev/null 2>&1 || true
exit $status
