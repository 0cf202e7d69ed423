#!/usr/bin/env bash
# ./run play with what a user may hand it: each case in one table of
# standard input, arguments, exit status and a text the output must hold;
# on a full disk too, where no frame cut short may be left.
# A capture is recorded first through the capture DLL, and a copy of it
# broken in its first record.  Arguments: source tree, win32 build folder,
# scene, work folder.
top=$1 win32=$2 scene=$3 work=$4
. "$top/tests/wine/support/shelltest.sh"
. "$top/tests/wine/support/statustable.sh"
. "$top/tests/wine/support/fulldisk.sh"
export VX_BUILD=$(dirname "$win32")
freshwork "$work"

mkdir -p "$work/capture" "$work/q\"uote" "$work/trail."
VALDORIX_CAPTURE_FOLDER="Z:$work/capture" VALDORIX_CAPTURE_LOG="Z:$work/capture.log" \
    wine "$win32/valdorix-host.exe" --plugin "$win32/valdorix_capture.dll" --out "$work/live" "$scene" \
    >"$work/live.out" 2>&1 || fail "the play through the capture: $(tail -3 "$work/live.out")"
capture=$work/capture/capture.vxc
# The first record's opcode, after the 8-byte signature, made one
# that no capture writes.
cp "$capture" "$work/capture/broken.vxc"
printf '\377' | dd of="$work/capture/broken.vxc" bs=1 seek=8 conv=notrunc status=none
cp "$scene" "$work/q\"uote/scene.vxs"
cp "$scene" "$work/trail./scene.vxs"
# A folder for each of the other characters that Windows names refuse.
for c in '*' '?' '<' '>' '|' '\'; do
    mkdir -p "$work/c${c}x" && cp "$scene" "$work/c${c}x/scene.vxs"
done

# A full disk under --out, where the machine lets the test make one.
full=
fulldisk "$work/full" && full=$work/full

# arguments (<FILE: standard input from FILE, <<FILE: through a pipe) |
# status | what the output says
statustable_shellwords=1
statustable "$top/run" play <<EOF
--plugin '' $scene|64|--plugin needs a DLL
--plugin $scene $scene|2|cannot load .*: not a 32-bit Windows DLL \(error 193\)
VX_SCREEN_DEPTH=8 --out $work/depth $scene|64|VX_SCREEN_DEPTH must be 16 or 24, not '8'
$work/none.vxs|64|no script $work/none.vxs
--out|64|--out needs a folder
--timeout|64|--timeout needs a number of seconds
--timeout soon $scene|64|--timeout needs a number of seconds, 0 to 86400
--help|0|64  a bad command line
<<$scene /dev/stdin|2|is not a regular file
<$scene /dev/stdin --out $work/stdin|0|played 81 lines
'$work/q"uote/scene.vxs'|2|holds one of
$work/trail./scene.vxs|2|ends in a dot or a space
'$work/c*x/scene.vxs'|2|the name 'c\*x' holds one of
'$work/c?x/scene.vxs'|2|the name 'c\?x' holds one of
'$work/c<x/scene.vxs'|2|the name 'c<x' holds one of
'$work/c>x/scene.vxs'|2|the name 'c>x' holds one of
'$work/c'$'\174''x/scene.vxs'|2|the name 'c.x' holds one of
'$work/c\x/scene.vxs'|2|the name 'c.x' holds one of
--out $work/out. $scene|2|ends in a dot or a space
--out '$work/out ' $scene|2|ends in a dot or a space
--out $work/replay $capture|0|converted to $work/replay/capture.vxs
--out $work/broken $work/capture/broken.vxc|2|broken.vxc: record 1: 
${full:+--out $full/frames $scene|1|cannot write '$full/frames/frame-001.png': No space left on device}
EOF
# From a working folder that Wine cannot name, where a relative path would
# land in another folder than the one printed: refused before it plays.
statustable env -C "$work/q\"uote" "$top/run" play <<EOF
--out rel scene.vxs|2|Wine cannot name this path as typed \(the name 'q"uote'
--out rel $scene|2|--out .*rel: Wine cannot name this path as typed
EOF
[ ! -e "$work/q\"uote/rel" ] || fail "a refused --out still made $work/q\"uote/rel"
# No frame of a play that could not write it looks like one.
[ -z "$full" ] || [ -z "$(find "$full" -name '*.png')" ] ||
    fail "a full disk: frames left behind: $(find "$full" -name '*.png' -printf '%p %s bytes; ')"
# The capture played to the frames of the live play, and its converted
# text stays where its errors point.
for frame in "$work"/live/*.png; do
    cmp -s "$frame" "$work/replay/$(basename "$frame")" || fail "$(basename "$frame") differs in the replay"
done
[ -e "$work/broken/broken.vxs" ] || fail "the broken capture's converted text was not kept"
for gone in "$work/out." "$work/out " "$work/out"; do
    [ ! -e "$gone" ] || fail "a refused --out still made $gone"
done
finish "play: bad command lines exit 64, bad input 2 with the reason, a capture plays as converted"
