#!/usr/bin/env bash
# ./run compare: the plug-in against itself (no difference, status 0) and
# against the build with x_geometry altered (exactly the wireframe frames
# differ, status 1, a diff image for each; within a tolerance of 255 they
# pass); then the folder rules (only a new or empty folder is written to,
# nothing is deleted) and the exit statuses of a bad command line (64),
# bad input (2), a failed play (its own status, with its reason, on a full
# disk too) and a failing expect line (4, the frames compared all the
# same), in a table.  Arguments: source tree, win32 build folder,
# plug-in, altered plug-in, scene, work folder.
top=$1 win32=$2 plugin=$3 altered=$4 scene=$5 work=$6
. "$top/tests/wine/support/shelltest.sh"
. "$top/tests/wine/support/statustable.sh"
. "$top/tests/wine/support/fulldisk.sh"
export VX_BUILD=$(dirname "$win32")
freshwork "$work"

# Each play writes frame-001..003 (the read-backs) and finish-001..002
# (the two presented frames); only the second frame draws wireframe.
same=$("$top/run" compare "$scene" --plugin "$plugin" --plugin "$plugin" --out "$work/same" 2>&1 | tr -d "\r")
status=$?
[ $status = 0 ] || fail "the plug-in against itself: status $status"
echo "$same" | grep -q "^5 frames, 0 differing, 0 beyond tolerance 0$" ||
    fail "the plug-in against itself: $same"
[ -z "$(ls "$work/same/diff" 2>/dev/null)" ] || fail "diff images for identical frames"

altered_out=$("$top/run" compare "$scene" --plugin "$plugin" --plugin "$altered" --out "$work/altered" 2>&1 | tr -d "\r")
status=$?
[ $status = 1 ] || fail "against the altered build: status $status, not 1"
for frame in frame-003 finish-002; do
    echo "$altered_out" | grep -Eq "^$frame\.png +largest +[1-9][0-9]* +differing +[0-9.]+%  BEYOND TOLERANCE$" ||
        fail "$frame not reported as differing"
    [ -s "$work/altered/diff/diff-$frame.png" ] || fail "no diff image for $frame"
done
for frame in frame-001 frame-002 finish-001; do
    echo "$altered_out" | grep -Eq "^$frame\.png +largest +0 +differing +0\.0000%$" ||
        fail "$frame reported as differing"
    [ ! -e "$work/altered/diff/diff-$frame.png" ] || fail "a diff image for the unchanged $frame"
done
echo "$altered_out" | grep -q "^5 frames, 2 differing, 2 beyond tolerance 0$" ||
    fail "the summary against the altered build"

# framediff alone: a frame in one folder only is "missing", one that does
# not decode "unreadable" with the reason, and the closing line adds up.
mkdir -p "$work/fa" "$work/fb"
cp "$work/same/a/frame-001.png" "$work/same/a/frame-002.png" "$work/same/a/frame-003.png" "$work/fa/"
cp "$work/same/a/frame-001.png" "$work/fb/"
echo "not a picture" >"$work/fb/frame-003.png"
diffout=$(wine "$win32/valdorix-framediff.exe" "Z:$work/fa" "Z:$work/fb" 2>&1 | tr -d "\r")
status=$?
[ $status = 1 ] || fail "framediff with a missing and an unreadable frame: status $status, not 1"
for line in "^frame-001\.png +largest +0 +differing +0\.0000%$" \
    "^frame-002\.png +missing in B$" \
    "^frame-003\.png +unreadable in B: not a PNG file$" \
    "^3 frames, 2 differing, 2 beyond tolerance 0 \(1 missing, 1 unreadable\)$"; do
    grep -Eq "$line" <<<"$diffout" || fail "framediff: no line like '$line' in: $diffout"
done
diffout=$(wine "$win32/valdorix-framediff.exe" --tolerance 99999999999999999999 "Z:$work/fa" "Z:$work/fb" 2>&1 | tr -d "\r")
status=$?
[ $status = 64 ] || fail "framediff with a huge tolerance: status $status, not 64"
grep -qF "framediff: --tolerance needs a number from 0 to 255, not '99999999999999999999'" <<<"$diffout" ||
    fail "framediff with a huge tolerance: $diffout"

# An empty folder that the user made is used as it is.
mkdir -p "$work/tolerant"
tolerant=$("$top/run" compare "$scene" --plugin "$plugin" --plugin "$altered" --tolerance 255 --out "$work/tolerant" 2>&1 | tr -d "\r")
status=$?
[ $status = 0 ] || fail "against the altered build within tolerance 255: status $status"
echo "$tolerant" | grep -q "^5 frames, 2 differing, 0 beyond tolerance 255$" ||
    fail "the summary within tolerance 255"
[ -s "$work/tolerant/a/finish-002.png" ] || fail "nothing written into the empty folder"

# A folder of the user's with a file in it, a file where the folder should
# be, a plug-in that is not a DLL at all.
mkdir -p "$work/users"
echo "the user's own notes" >"$work/users/notes.txt"
echo "a file, not a folder" >"$work/afile"
echo "not a DLL" >"$work/broken.dll"
printf 'size 64 64\nx_clear 1 1 0 0 0\nnonsense\n' >"$work/broken.vxs"
printf 'size 64 64\nx_clear 1 1 1 0 0\ncapture\nexpect 1 1 00ff00\n' >"$work/expect.vxs"

# A full disk under the output folder, where the machine lets the test
# make one: the play's reason is shown, and no log cut short is left.
full=
fulldisk "$work/full" && full=$work/full

# arguments | status | what the output says
statustable_shellwords=1
statustable_unwanted="integer expression expected"
statustable "$top/run" compare <<EOF
$scene --plugin $plugin --plugin $plugin --out $work/users|2|is not empty
$scene --plugin $plugin --plugin $plugin --out $work/afile|2|is not a folder
$work/missing.vxs --plugin $plugin --plugin $plugin --out $work/x1|64|no script $work/missing.vxs
$scene --plugin $plugin --plugin $work/gone.dll --out $work/x2|64|no plug-in $work/gone.dll
$scene --plugin $plugin --out $work/x3|64|two --plugin DLLs are needed, 1 given
$scene --plugin $plugin --plugin $plugin --tolerance 99999999999999999999 --out $work/x4|64|--tolerance needs a whole number from 0 to 255, not '99999999999999999999'
$scene --plugin $plugin --plugin $plugin --tolerance 256 --out $work/x5|64|--tolerance needs a whole number from 0 to 255, not '256'
$scene --plugin $plugin --plugin $plugin --tolerance -1 --out $work/x6|64|--tolerance needs a whole number from 0 to 255, not '-1'
$scene --plugin $plugin --plugin $plugin --fast --out $work/x7|64|unknown option --fast
$scene --plugin $plugin --plugin '' --out $work/x9|64|--plugin needs a DLL
$scene --plugin $plugin --plugin $plugin --out $work/x10.|2|ends in a dot or a space
--plugin $plugin --plugin $plugin|64|no script given
$scene --plugin $plugin --plugin $work/broken.dll --out $work/x8|2|valdorix-host: cannot load .*not a 32-bit Windows DLL
$work/broken.vxs --plugin $plugin --plugin $plugin --out $work/x11|2|is neither a call nor a directive
$work/expect.vxs --plugin $plugin --plugin $plugin --out $work/x12|4|the frames are compared all the same
${full:+$scene --plugin $plugin --plugin $plugin --out $full/compare|1|valdorix-host: cannot write '$full/compare/a/frame-001.png': No space left on device}
EOF
if [ -n "$full" ]; then
    [ ! -e "$full/compare/a.log" ] || fail "a full disk: a log cut short was left: $(wc -c <"$full/compare/a.log") bytes"
    [ -z "$(find "$full" -name '*.png')" ] || fail "a full disk: frames left: $(find "$full" -name '*.png')"
fi
[ "$(cat "$work/users/notes.txt")" = "the user's own notes" ] || fail "the user's file changed"
[ "$(ls -A "$work/users")" = "notes.txt" ] || fail "something was written into the user's folder: $(ls -A "$work/users")"
[ "$(cat "$work/afile")" = "a file, not a folder" ] || fail "the file given as folder changed"
[ -s "$work/x12/b/frame-001.png" ] || fail "an expect line that fails stopped the comparison"
for x in x1 x2 x3 x4 x5 x6 x7 x9 x10.; do
    [ ! -e "$work/$x" ] || fail "bad input still made the folder $work/$x"
done

[ $failures = 0 ] ||
    printf '%s\n' "--- same" "$same" "--- altered" "$altered_out" "--- tolerant" "$tolerant"
finish "compare: identical builds agree, the altered frames are found, bad command lines exit 64, bad input 2, a failed play its status, nothing of the user's is touched"
