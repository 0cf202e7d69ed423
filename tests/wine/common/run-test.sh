#!/usr/bin/env bash
# ./run itself.  Arguments: the part, source tree, win32 build folder, the
# child program of the common tests, plug-in, scene, work folder.
#
# usage: the status and text of bad command lines and of --help, in a
#   table; dist refuses a tree with uncommitted changes; a second run that
#   shares the build folder (and so its Wine prefix and wineserver) leaves
#   the first run's programs running when it ends.
# together: plays, conversions of a capture and compares started at once in
#   one checkout all end 0 with the frames and text of each run alone, and
#   nothing is configured or built again.
# signals: SIGINT and SIGTERM to a play, to ./run alone or to its process
#   group as a terminal's Ctrl-C does, end it at once with 130 or 143, and
#   every process it started goes with it.
part=$1 top=$2 win32=$3 child=$4 plugin=$5 scene=$6 work=$7
. "$top/tests/wine/support/shelltest.sh"
. "$top/tests/wine/support/statustable.sh"
export VX_BUILD=$(dirname "$win32")
freshwork "$work"

# The processes below PID (itself included), one a line.
processtree() {
    ps -eo pid=,ppid= | awk -v root="$1" '
        { parent[$1] = $2 }
        END { for (p in parent) { q = p; while (q != root && q in parent && q > 1) q = parent[q]
                                  if (q == root) print p } }'
}

# A script that plays for half a minute or more: large frames, cleared and
# filled again.
longscript() {
    python3 - "$1" <<'PY'
import sys
quad = ["x_begin X_QUADS"] + ["x_vx %s %s 10 0 1 0.5 0.1 1 0 0 0 0 0 0" % c
                              for c in ((-9, -9), (9, -9), (9, 9), (-9, 9))] + ["x_end"]
lines = ["size 2048 1536", "x_viewport 0 0 2048 1536", "x_projmatrix 0",
         "x_projection 90 0.5 100", "x_geometry 0"]
for _ in range(2400):
    lines += ["x_clear 1 1 0.1 0.1 0.1"] + quad * 6 + ["x_finish"]
open(sys.argv[1], "w").write("\n".join(lines) + "\n")
PY
}

case $part in
usage)
    # A clone with an uncommitted change, for dist.
    dirty=$work/dirty
    if git -C "$top" rev-parse --verify -q HEAD >/dev/null 2>&1; then
        git clone -q --depth 1 "file://$top" "$dirty" 2>/dev/null || fail "cannot clone $top"
        echo "// a change" >>"$dirty/src/shell/shell.cpp"
        # (A build folder of its own, should it get as far as building.)
        statustable "$dirty/run" <<EOF
VX_BUILD=$work/dirty-build dist|2|the tree has 1 uncommitted change
VX_BUILD=$work/dirty-build dist|2|^ +M src/shell/shell\.cpp$
EOF
    fi
    # arguments | expected status | what the output says
    statustable "$top/run" <<'EOF'
fuzz 0|64|usage: \./run fuzz \[SECONDS\]
fuzz 99999999999999999999|64|usage: \./run fuzz \[SECONDS\]
fuzz 10 20|64|usage: \./run fuzz \[SECONDS\]
nonsense|64|no command 'nonsense'
../run|64|no command '\.\./run'
bench now|64|usage: \./run bench
test now|64|test: unknown option 'now' \(--driver NAME\)
matrix now|64|usage: \./run matrix
dist now|64|usage: \./run dist
repro now|64|usage: \./run repro
symbolize --now|64|unknown option --now
symbolize|64|no address given
deps now|64|usage: \./run deps
|64|usage: \./run COMMAND
help|0|^  compare SCRIPT --plugin A\.dll --plugin B\.dll
help|0|^  64  a bad command line
test --help|0|^  1   the job failed, or found a difference \(a test or the build failed\)
dist --help|0|^  2   bad input \(the tree has uncommitted changes\)
symbolize --help|0|^  2   bad input
repro --help|0|^  1   the job failed, or found a difference \(they differ
EOF

    # A program of this run (under ./run test, which holds the prefix) that
    # would run for a minute.
    wine "$child" sleep 60000 >/dev/null 2>&1 &
    program=$!
    sleep 1
    kill -0 $program 2>/dev/null || fail "the first run's program did not start"
    # A second run of the same build folder: its own Xvfb, the same prefix
    # and wineserver; it plays two scripts and ends.
    second=$(env -u DISPLAY -u WINEPREFIX "$top/run" compare "$scene" --plugin "$plugin" \
        --plugin "$plugin" --out "$work/second" 2>&1 | tr -d "\r")
    status=$?
    [ $status = 0 ] || fail "the second run: status $status: $second"
    sleep 1
    kill -0 $program 2>/dev/null ||
        fail "the first run's program was stopped when the second run ended"
    kill $program 2>/dev/null
    wait $program 2>/dev/null
    finish "run: bad command lines exit 64, dist refuses a changed tree, a second run leaves the first one's programs running"
    ;;

together)
    # As a user would start them: each run with an Xvfb of its own.
    unset DISPLAY WINEPREFIX
    capture=$work/capture/capture.vxc
    VALDORIX_CAPTURE_FOLDER="Z:$work/capture" VALDORIX_CAPTURE_LOG="Z:$work/capture.log" \
        "$top/run" play "$scene" --plugin "$win32/valdorix_capture.dll" \
        --out "$work/captured" >"$work/captured.log" 2>&1 ||
        fail "the play through the capture: $(tail -3 "$work/captured.log")"
    # label | arguments of ./run (@ is the run's own folder)
    kinds=(
        "play|play $top/scenes/primitives.vxs --out @"
        "script|script $capture"
        "compare|compare $top/scenes/fog.vxs --plugin $plugin --plugin $plugin --out @"
    )
    copies=3
    # What nothing may touch when nothing changed.
    built=("$win32/CMakeCache.txt" "$VX_BUILD/native/CMakeCache.txt"
           "$win32/build.ninja" "$VX_BUILD/native/build.ninja" "$win32/valdorix_opengl.dll"
           "$win32/valdorix-host.exe" "$VX_BUILD/native/tools/capture/valdorix-script")
    before=$(stat -c '%n %Y %s' "${built[@]}")

    # startrun NAME ARGS: ./run ARGS in the background, into work/NAME.
    startrun() {
        local name=$1 words
        read -ra words <<<"${2//@/$work/$name}"
        "$top/run" "${words[@]}" >"$work/$name.out" 2>"$work/$name.err" &
    }
    # Each kind alone first, timed.
    alone=()
    for entry in "${kinds[@]}"; do
        IFS='|' read -r label args <<<"$entry"
        start=$(date +%s.%N)
        startrun "$label-alone" "$args"
        wait $! || fail "$label alone: status $?: $(cat "$work/$label-alone.err")"
        alone+=("$label $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s")
    done
    # Then every copy of every kind at once.
    pids=() names=()
    start=$(date +%s.%N)
    for entry in "${kinds[@]}"; do
        IFS='|' read -r label args <<<"$entry"
        for n in $(seq 1 $copies); do
            startrun "$label-$n" "$args"
            pids+=($!) names+=("$label-$n")
        done
    done
    for i in "${!pids[@]}"; do
        wait "${pids[$i]}"
        status=$?
        [ $status = 0 ] || fail "${names[$i]}: status $status: $(cat "$work/${names[$i]}.err")"
    done
    took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

    # The same frames and text as alone.
    for name in "${names[@]}"; do
        label=${name%-*}
        case $label in
        play | compare)
            alonedir=$work/$label-alone dir=$work/$name
            frames=$(cd "$alonedir" && find . -name '*.png' | sort)
            [ -n "$frames" ] || fail "$label alone wrote no frames"
            [ "$(cd "$dir" && find . -name '*.png' | sort)" = "$frames" ] ||
                fail "$name wrote other frames than alone: $(cd "$dir" && find . -name '*.png')"
            for frame in $frames; do
                cmp -s "$alonedir/$frame" "$dir/$frame" || fail "$name: $frame differs from alone"
            done
            ;;
        script)
            [ -s "$work/script-alone.out" ] || fail "script alone wrote no text"
            cmp -s "$work/script-alone.out" "$work/$name.out" || fail "$name: other text than alone"
            ;;
        esac
        if grep -Eq 'Re-running CMake|Building|Linking' "$work/$name.err"; then
            fail "$name configured or built again: $(grep -E 'CMake|Building|Linking' "$work/$name.err" | head -3)"
        fi
    done
    [ "$(stat -c '%n %Y %s' "${built[@]}")" = "$before" ] ||
        fail "the build changed: $(diff <(echo "$before") <(stat -c '%n %Y %s' "${built[@]}"))"
    waited=$(cat "$work"/*-[0-9].err | grep -c 'waiting for another run')
    echo "run: ${#names[@]} runs started together ($copies each of ${#kinds[@]} kinds) took $took s;" \
        "alone: ${alone[*]}; $waited waited for the build lock"
    finish "run: ${#names[@]} runs at once in one checkout, each as alone, nothing built again"
    ;;

signals)
    unset DISPLAY WINEPREFIX
    long=$work/long.vxs
    longscript "$long"
    # Background jobs of a script ignore SIGINT unless job control is on.
    set -m
    # signal | whom it is sent to (run: ./run alone, group: its process
    # group, as Ctrl-C at a terminal) | the status ./run must end with
    while IFS='|' read -r signal whom want; do
        name=$signal-$whom
        "$top/run" play "$long" --out "$work/$name" >"$work/$name.log" 2>&1 &
        pid=$!
        for _ in $(seq 1 600); do
            grep -q '^play: line' "$work/$name.log" && break
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        grep -q '^play: line' "$work/$name.log" || fail "$name: the play did not start: $(cat "$work/$name.log")"
        tree=$(processtree $pid)
        grep -qx "$(pgrep -f "valdorix-host.exe --out $work/$name" | head -1)" <<<"$tree" ||
            fail "$name: no host among the run's processes"
        sent=$(date +%s)
        case $whom in run) kill -s "$signal" $pid ;; group) kill -s "$signal" -- -$pid ;; esac
        wait $pid
        status=$?
        ended=$(($(date +%s) - sent))
        [ $status = "$want" ] || fail "$name: status $status, not $want"
        # The play would run on for half a minute.
        [ $ended -le 5 ] || fail "$name: ended $ended s after the signal"
        grep -q '^played ' "$work/$name.log" && fail "$name: the play ran to its end"
        sleep 0.5
        for p in $tree; do
            [ -e /proc/$p ] && fail "$name: left running: $(tr '\0' ' ' </proc/$p/cmdline)"
        done
    done <<'EOF'
INT|run|130
TERM|run|143
INT|group|130
EOF
    set +m
    finish "run: a play told to stop by SIGINT or SIGTERM ends at once, with all it started"
    ;;
*) fail "no part '$part'"; finish "" ;;
esac
