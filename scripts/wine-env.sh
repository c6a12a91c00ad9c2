# The Wine set-up that the Windows check's scripts share: sourced by check-windows.sh,
# windows-session.sh, windows-update.sh and windows-installer-check.sh, never run on its own.
# Every function works on the exported WINEPREFIX.

# Waits up to $2 seconds for the file $1 to hold the text $3; says on standard error when not.
wait_for_text() {
    local file=$1 limit=$2 text=$3 i
    for (( i = 0; i < limit * 10; i++ )); do
        if [ -f "$file" ] && grep -qF -- "$text" "$file"; then return 0; fi
        sleep 0.1
    done
    echo "no \"$text\" in $file within $limit s" >&2
    return 1
}

# Makes the prefix when it is not there yet, without any window or question, and gives it the
# fonts the window needs: Windows has Segoe UI, the font the window asks for; Wine has not, and
# Qt's fall-back under Wine draws no text in entry fields. DejaVu Sans stands in for it, as the
# real font would. With "fresh", an existing prefix is thrown away first.
wine_prefix_ready() {
    if [ "${1:-}" = fresh ]; then
        wineserver -k >/dev/null 2>&1 || true
        rm -rf "$WINEPREFIX"
    fi
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        echo "Setting up the Wine prefix in $WINEPREFIX"
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
    fi
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "Segoe UI" /t REG_SZ \
        /d "DejaVu Sans" /f >/dev/null 2>&1 || true
    wineserver -w
}

# The Unix path of one of the prefix's Windows folders named by an environment variable
# (APPDATA, LOCALAPPDATA, USERPROFILE...).
wine_folder() {
    winepath -u "$(wine cmd /c "echo %$1%" 2>/dev/null | tr -d '\r')" 2>/dev/null
}

# A virtual X server on a free display, for windows that are looked at, answered with xdotool
# and photographed: exports DISPLAY and sets xvfb_pid (the caller stops it). Qt's Windows
# programs draw on it only with Qt's own `windows` platform: check-windows.sh hands them the
# `offscreen` one for the test programs (WINEQT_QPA_PLATFORM), under which a window, and any
# question it asks, is drawn nowhere and cannot be answered. So both variables go here.
start_virtual_screen() {  # start_virtual_screen LOG_FILE
    local number_file=$1.display i
    # Xvfb picks a free display itself and writes its number once it accepts clients.
    rm -f "$number_file"
    Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$number_file" >"$1" 2>&1 &
    xvfb_pid=$!
    for (( i = 0; i < 100; i++ )); do
        [ ! -s "$number_file" ] || break
        sleep 0.1
    done
    export DISPLAY=":$(tr -d '\n' <"$number_file")"
    unset WINEQT_QPA_PLATFORM WINEQT_QPA_FONTDIR
}
