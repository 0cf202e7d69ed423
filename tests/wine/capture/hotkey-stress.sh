#!/usr/bin/env bash
# The hot key's presses, 200 tries of two presses in consecutive frames,
# beside spinning threads (hotkey_stress.exe); too slow for every ./run
# test, which runs 20.  With --hung-hook a program whose keyboard hook never
# answers runs beside it too: the capture's old low-level hook saw none of
# the presses then.  While such a hook is not yet judged hung (its first 5
# seconds) Wine holds back the keyboard for every program on the desktop,
# and a key held back then can hold back the later ones, so that run is not
# one for every test.  Run from the checkout after ./run build:
#     bash tests/wine/capture/hotkey-stress.sh [TRIES] [--hung-hook]
# It starts its own Xvfb and uses the build's Wine prefix.
set -eu
top=$(cd "$(dirname "$0")/../../.." && pwd)
build=${VX_BUILD:-$top/build}
win32=$build/win32
tries=${1:-200}
hung=()
[ "${2:-}" != --hung-hook ] || hung=(--hung-hook "Z:$win32/hung_hook.exe")
[ -x "$win32/hotkey_stress.exe" ] || { echo "hotkey-stress: build first (./run build)" >&2; exit 2; }
export WINEPREFIX=$build/wineprefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ -z "${DISPLAY:-}" ]; then
    n=150
    while [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; do n=$((n + 1)); done
    Xvfb ":$n" -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null' EXIT
    for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
    export DISPLAY=":$n"
fi
wine "$win32/hotkey_stress.exe" "$tries" "${hung[@]}"
