#!/usr/bin/env bash
# ./run script: a session recorded through the capture converts to a call
# script that plays to the same frames; the converter's command line
# answers every bad input with its own status.  The host runs under the
# Wine of the surrounding test run (a nested ./run play would stop that
# run's wineserver when it ends).  Arguments: source tree, win32 build
# folder, scene, work folder.
set -uo pipefail
top=$1 win32=$2 scene=$3 work=$4
export VX_BUILD=$(dirname "$win32")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$top/tests/wine/support/statustable.sh"
rm -rf "$work" && mkdir -p "$work"

mkdir -p "$work/live" "$work/replay"
VALDORIX_CAPTURE_FOLDER="Z:$work/capture" VALDORIX_CAPTURE_LOG="Z:$work/capture.log" \
    wine "$win32/valdorix-host.exe" --plugin "$win32/valdorix_capture.dll" --out "$work/live" "$scene" \
    >"$work/live.out" 2>&1 || fail "the play through the capture: $(tail -3 "$work/live.out")"
capture=$work/capture/capture.vxc
[ -s "$capture" ] || fail "no capture.vxc"

"$top/run" script "$capture" >"$work/script.vxs" 2>"$work/script.err" || fail "./run script: $(cat "$work/script.err")"
[ "$(head -2 "$work/script.vxs")" = $'# valdorix capture\nsize 160 120' ] ||
    fail "the script does not open with the comment and the size: $(head -2 "$work/script.vxs")"

# Played from the capture's folder, where its images are.
cp "$work/script.vxs" "$work/capture/capture.vxs"
wine "$win32/valdorix-host.exe" --plugin "$win32/valdorix_opengl.dll" --out "$work/replay" \
    "$work/capture/capture.vxs" >"$work/replay.out" 2>&1 ||
    fail "the play of the converted script: $(tail -3 "$work/replay.out")"
[ -n "$(ls "$work"/live/*.png 2>/dev/null)" ] || fail "no frames from the live play"
for frame in "$work"/live/*.png; do
    cmp -s "$frame" "$work/replay/$(basename "$frame")" || fail "$(basename "$frame") differs in the replay"
done

# The converter's statuses: 64 usage, 1 unreadable, 2 not a capture, and 0
# with a note for a capture cut inside a record.
script=$VX_BUILD/native/tools/capture/valdorix-script
head -c $(($(stat -c %s "$capture") - 3)) "$capture" >"$work/cut.vxc"
# arguments | status | what it says
statustable "$script" <<CASES
|64|usage: valdorix-script CAPTURE
$capture $capture|64|usage:
--help|0|^  2   bad input \(not a capture, or a broken one\)
-h|0|usage: valdorix-script CAPTURE
--bogus|64|usage: valdorix-script CAPTURE
$work/nothing.vxc|1|cannot read
$work|1|reading
$scene|2|looks like a call script already
$(ls "$work"/capture/tex-*.png | head -1)|2|is not a capture
$work/cut.vxc|0|ends inside a record
CASES

if [ $failures != 0 ]; then
    cat "$work/live.out" "$work/replay.out"
    exit 1
fi
echo "script: a capture converts to a script that plays the same frames, and bad input is named"
