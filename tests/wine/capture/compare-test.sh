#!/usr/bin/env bash
# ./run compare of the plug-in against itself (no difference, status 0) and
# against the build with x_geometry altered (exactly the wireframe frames
# differ, status 1, a diff image for each; within a tolerance of 255 they
# pass).  Arguments: source tree, win32 build folder, plug-in, altered
# plug-in, scene, work folder.
set -uo pipefail
top=$1 win32=$2 plugin=$3 altered=$4 scene=$5 work=$6
export VX_BUILD=$(dirname "$win32")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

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

tolerant=$("$top/run" compare "$scene" --plugin "$plugin" --plugin "$altered" --tolerance 255 --out "$work/tolerant" 2>&1 | tr -d "\r")
status=$?
[ $status = 0 ] || fail "against the altered build within tolerance 255: status $status"
echo "$tolerant" | grep -q "^5 frames, 2 differing, 0 beyond tolerance 255$" ||
    fail "the summary within tolerance 255"

if [ $failures != 0 ]; then
    printf '%s\n' "--- same" "$same" "--- altered" "$altered_out" "--- tolerant" "$tolerant"
    exit 1
fi
echo "compare: identical builds agree, the altered frames are found"
