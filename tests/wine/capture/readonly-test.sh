#!/usr/bin/env bash
# A capture's folder is only read: dumping, playing, converting, comparing,
# reducing and inspecting a capture leave it byte for byte as it was (its
# listing with sizes and hashes is the same before and after), and each
# writes where it was told.  Arguments: source tree, win32 build folder,
# scene, the altered build, work folder.
set -uo pipefail
top=$1 win32=$2 scene=$3 altered=$4 work=$5
export VX_BUILD=$(dirname "$win32")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
rm -rf "$work" && mkdir -p "$work"

folder=$work/capture
VALDORIX_CAPTURE_FOLDER="Z:$folder" VALDORIX_CAPTURE_LOG="Z:$work/capture.log" \
    wine "$win32/valdorix-host.exe" --plugin "$win32/valdorix_capture.dll" --out "$work/live" "$scene" \
    >"$work/live.out" 2>&1 || fail "the play through the capture: $(tail -3 "$work/live.out")"
capture=$folder/capture.vxc
[ -s "$capture" ] || { echo "FAIL: no capture.vxc"; exit 1; }

# Every entry of the folder with its kind, size, time and content hash.
listing() {
    (cd "$folder" && find . -printf '%y %P %s %T@\n' | sort &&
        find . -type f -exec sha256sum {} + | sort)
}
before=$(listing)

# command | what it must have written
run() {
    local what=$1 made=$2
    shift 2
    "$@" >"$work/$what.out" 2>&1 || fail "$what: status $?: $(tail -3 "$work/$what.out")"
    [ -e "$made" ] || fail "$what: no $made"
    [ "$(listing)" = "$before" ] || fail "$what changed the capture's folder: $(diff <(echo "$before") <(listing) | head -5)"
}
run dump "$work/dump/capture.vxs" \
    wine "$win32/valdorix-host.exe" --dump --out "$work/dump" "$capture"
run play "$work/play/frame-001.png" \
    wine "$win32/valdorix-host.exe" --out "$work/play" "$capture"
run pixels "$work/play/frame-001.png" \
    wine "$win32/valdorix-host.exe" --pixels "$work/play/frame-001.png"
mkdir -p "$work/script"
run script "$work/script/script.vxs" \
    sh -c '"$1" script "$2" >"$3"' - "$top/run" "$capture" "$work/script/script.vxs"
run runplay "$work/runplay/frame-001.png" "$top/run" play "$capture" --out "$work/runplay"
run compare "$work/compare/a" \
    "$top/run" compare "$capture" --plugin "$win32/valdorix_opengl.dll" --plugin "$altered" \
    --tolerance 255 --out "$work/compare"
run reduce "$work/reduced.vxs" \
    "$top/run" reduce "$capture" --plugin "$win32/valdorix_opengl.dll" --plugin "$altered" \
    --out "$work/reduced.vxs" --seconds 60
run inspect "$work/inspect/index.html" "$top/run" inspect "$capture" --out "$work/inspect"

# The images that the written scripts name are beside them.
for text in "$work/dump/capture.vxs" "$work/script/script.vxs" "$work/reduced.vxs"; do
    for image in $(grep -o 'tex-[0-9x]*-[0-9a-f]*\.png' "$text" | sort -u); do
        [ -f "$(dirname "$text")/$image" ] || fail "$text names $image, which is not beside it"
    done
done
[ -z "$(ls "$work"/script/tex-*.png 2>/dev/null)" ] && fail "./run script made no image beside its script"
[ -z "$(ls "$work"/play/tex-*.png 2>/dev/null)" ] || fail "the play of a capture made image files"
# The reduced script plays where it is.
wine "$win32/valdorix-host.exe" --out "$work/replayed" "$work/reduced.vxs" >"$work/replayed.out" 2>&1 ||
    fail "the reduced script does not play: $(tail -3 "$work/replayed.out")"

[ $failures = 0 ] || exit 1
echo "readonly: dump, play, script, compare, reduce and inspect leave the capture's folder as it was"
