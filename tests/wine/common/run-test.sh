#!/usr/bin/env bash
# ./run itself: the status and text of a bad command line, in a table; and
# a second run that shares the build folder (and so its Wine prefix and
# wineserver) leaves the first run's programs running when it ends.
# Arguments: source tree, win32 build folder, the child program of the
# common tests, plug-in, scene, work folder.
top=$1 win32=$2 child=$3 plugin=$4 scene=$5 work=$6
. "$top/tests/wine/support/shelltest.sh"
export VX_BUILD=$(dirname "$win32")
freshwork "$work"

# arguments | expected status | text the output must hold
cases=(
    "fuzz 0|64|usage: ./run fuzz [SECONDS]"
    "fuzz 99999999999999999999|64|usage: ./run fuzz [SECONDS]"
    "fuzz 10 20|64|usage: ./run fuzz [SECONDS]"
    "nonsense|64|no command 'nonsense'"
    "../run|64|no command '../run'"
    "bench now|64|usage: ./run bench"
    "test now|1|test: unknown option 'now' (--driver NAME)"
    "|64|usage: ./run COMMAND"
    "help|0|compare SCRIPT --plugin A.dll --plugin B.dll"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r args expected text <<<"$entry"
    read -ra words <<<"$args"
    output=$("$top/run" "${words[@]}" 2>&1)
    status=$?
    [ "$status" = "$expected" ] || fail "./run $args: status $status, not $expected"
    grep -qF -- "$text" <<<"$output" || fail "./run $args: no '$text' in: $output"
done
"$top/run" help 2>&1 | grep -q "^  compare " || fail "the usage text lists no compare"

# A program of this run (under ./run test, which holds the prefix) that
# would run for a minute.
wine "$child" sleep 60000 >/dev/null 2>&1 &
program=$!
sleep 1
kill -0 $program 2>/dev/null || fail "the first run's program did not start"
# A second run of the same build folder: its own Xvfb, the same prefix and
# wineserver; it plays two scripts and ends.
second=$(env -u DISPLAY -u WINEPREFIX "$top/run" compare "$scene" --plugin "$plugin" \
    --plugin "$plugin" --out "$work/second" 2>&1 | tr -d "\r")
status=$?
[ $status = 0 ] || fail "the second run: status $status: $second"
sleep 1
kill -0 $program 2>/dev/null ||
    fail "the first run's program was stopped when the second run ended"
kill $program 2>/dev/null
wait $program 2>/dev/null

finish "run: bad command lines exit 64, a second run leaves the first one's programs running"
