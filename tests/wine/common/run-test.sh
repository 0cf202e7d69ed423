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
#   nothing is configured or built again; inspects at once without --out
#   each write into a folder of their own; the host run directly under
#   Wine with a build folder's prefix and through ./run, in either order,
#   both work, and ./run stop ends that folder's Wine server; a run with
#   another TMPDIR joins the session's wineserver rather than starting a
#   second one on the prefix.
# signals: SIGINT, SIGTERM and SIGHUP to a play, to ./run alone, to its
#   process group as a terminal's Ctrl-C does or to its worker, started
#   from a terminal or from a script (SIGINT ignored), end it at once with
#   130, 143 or 129, and every process it started goes with it, its
#   temporary folder too; no program loses its display first.  ./run test
#   stopped in its Wine tier (a tier of one test in a build folder of its
#   own) leaves nothing either: nothing in the temporary folder, no
#   wineserver of its prefix, no host, no Xvfb of its Wine session.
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

# running PID: the process runs (a process that has left its parent may
# stay a zombie a while).
running() { [ -e "/proc/$1" ] && [ "$(sed -E 's/.*\) (.).*/\1/' "/proc/$1/stat" 2>/dev/null)" != Z ]; }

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

# testbuild DIR: a build folder for ./run test whose tiers are one test
# each: the unit tier's does nothing, the Wine tier's plays the long
# script through the host into DIR.out (for half a minute or more).  It
# holds the real host and plug-in and counts as built, so the run starts
# no build, but has a Wine prefix and session of its own.
testbuild() {
    local dir=$1
    mkdir -p "$dir/win32" "$dir/native"
    ln -s "$win32/valdorix-host.exe" "$dir/win32/valdorix-host.exe"
    ln -s "$win32/valdorix_opengl.dll" "$dir/win32/valdorix_opengl.dll"
    : >"$dir/native/build.ninja"
    echo 'add_test(nothing "/bin/true")' >"$dir/native/CTestTestfile.cmake"
    printf 'add_test(long_play "wine" "%s" "--out" "%s" "%s")\n' \
        "$win32/valdorix-host.exe" "$dir.out" "$long" >"$dir/win32/CTestTestfile.cmake"
    touch "$dir/.deps-checked"
    # Built a day from now: what other tests write into the tree meanwhile
    # is older, and starts no build.
    touch -d "@$(($(date +%s) + 86400))" "$dir/.built"
}

# prefix_processes PREFIX: the processes of the Wine prefix PREFIX.
prefix_processes() {
    grep -lzx "WINEPREFIX=$1" /proc/[0-9]*/environ 2>/dev/null | sed -E 's|/proc/([0-9]+)/environ|\1|'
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
stop now|64|usage: \./run stop
stop --help|0|^  0   done \(stopped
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
    # As a user would start them, with nothing of the test tier's.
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
    # A run with another TMPDIR joins the session's server: Wine keeps a
    # server's socket under TMPDIR, and would start a second server on the
    # prefix there.  (The runs alone left the session up.)
    [ -e "$VX_BUILD/.wine-users/.session" ] || fail "no Wine session after the runs alone"
    mkdir -p "$work/other-tmp"
    TMPDIR=$work/other-tmp "$top/run" play "$top/scenes/primitives.vxs" --out "$work/other-tmp-play" \
        >"$work/other-tmp.log" 2>&1 || fail "a play with another TMPDIR: $(tail -3 "$work/other-tmp.log")"
    [ -z "$(ls -A "$work/other-tmp" | grep '^wine-')" ] ||
        fail "a play with another TMPDIR started a second wineserver on the prefix, in $work/other-tmp"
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

    # Runs at once without --out: each in a folder of its own, which it names.
    pids=()
    for n in 1 2 3; do
        "$top/run" inspect "$top/scenes/fog.vxs" >"$work/inspect-$n.out" 2>"$work/inspect-$n.err" &
        pids+=($!)
    done
    folders=()
    for n in 1 2 3; do
        wait "${pids[$((n - 1))]}" || fail "inspect $n without --out: status $?: $(cat "$work/inspect-$n.err")"
        folder=$(sed -n 's/^inspect: writing into //p' "$work/inspect-$n.err")
        [ -n "$folder" ] || fail "inspect $n without --out did not say its folder: $(cat "$work/inspect-$n.err")"
        [ -f "$folder/index.html" ] || fail "inspect $n: no $folder/index.html"
        folders+=("$folder")
    done
    [ "$(printf '%s\n' "${folders[@]}" | sort -u | wc -l)" = 3 ] ||
        fail "inspect without --out: three runs shared a folder: ${folders[*]}"
    for folder in "${folders[@]}"; do
        case $folder in "$top"/out/inspect-*) rm -rf -- "$folder" ;; esac
    done

    # The host run directly under Wine with a build folder's prefix, then
    # through ./run, and the other way round, in a build folder of its own
    # (its programs those of this build, its Wine prefix new) whose Wine
    # session ./run stop ends.
    other=$work/other-build
    mkdir -p "$other"
    ln -s "$win32" "$other/win32"
    ln -s "$VX_BUILD/native" "$other/native"
    touch -r "$VX_BUILD/.built" "$other/.built" 2>/dev/null
    touch -r "$VX_BUILD/.deps-checked" "$other/.deps-checked" 2>/dev/null
    frame=$(find "$work/play-alone" -name '*.png' | sort | head -1)
    direct() {
        env -u DISPLAY WINEPREFIX="$other/wineprefix" WINEARCH=win32 WINEDEBUG=-all \
            wine "$win32/valdorix-host.exe" --pixels "$frame" 0 0 1 1 2>&1 | tr -d '\r'
    }
    VX_BUILD=$other "$top/run" play "$top/scenes/primitives.vxs" --out "$work/other-first" \
        >"$work/other-first.log" 2>&1 || fail "./run play in a new build folder: $(tail -3 "$work/other-first.log")"
    got=$(direct)
    [[ $got =~ ^[0-9]+\ [0-9]+ ]] || fail "the host run directly after ./run play: $got"
    sleep 0.2
    VX_BUILD=$other "$top/run" stop >"$work/other-stop.log" 2>&1 || fail "./run stop: $(cat "$work/other-stop.log")"
    got=$(direct)
    [[ $got =~ ^[0-9]+\ [0-9]+ ]] || fail "the host run directly: $got"
    VX_BUILD=$other "$top/run" play "$top/scenes/primitives.vxs" --out "$work/other-after" \
        >"$work/other-after.log" 2>&1 ||
        fail "./run play right after the host ran directly: $(tail -3 "$work/other-after.log")"
    cmp -s "$frame" "$work/other-after/$(basename "$frame")" ||
        fail "./run play after the host ran directly: another frame than alone"
    VX_BUILD=$other "$top/run" stop >"$work/other-stop.log" 2>&1 || fail "./run stop: $(cat "$work/other-stop.log")"
    sleep 0.5
    otherserver() {
        local pid
        for pid in $(pgrep '^wineserver'); do
            [ "$(tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | sed -n 's/^WINEPREFIX=//p')" = "$other/wineprefix" ] &&
                echo "$pid"
        done
    }
    [ -z "$(otherserver)" ] || fail "./run stop left the wineserver of $other running"
    # A session left alone ends by itself VX_WINE_KEEP seconds after its
    # last run, its display with it.
    VX_WINE_KEEP=1 VX_BUILD=$other "$top/run" play "$top/scenes/primitives.vxs" --out "$work/other-kept" \
        >"$work/other-kept.log" 2>&1 || fail "./run play with VX_WINE_KEEP=1: $(tail -3 "$work/other-kept.log")"
    read -r _ xvfb _ <"$other/.wine-users/.session" || fail "no Wine session in $other after a play"
    for _ in $(seq 1 200); do
        [ -z "$(otherserver)" ] && ! running "$xvfb" && break
        sleep 0.1
    done
    [ -z "$(otherserver)" ] || fail "the Wine session of $other outlived VX_WINE_KEEP=1 by 20 s"
    ! running "$xvfb" || fail "the Xvfb of $other's Wine session outlived it"
    finish "run: ${#names[@]} runs at once in one checkout, each as alone, nothing built again; default folders their own; the host runs directly and through ./run in any order"
    ;;

signals)
    unset DISPLAY WINEPREFIX
    long=$work/long.vxs
    longscript "$long"
    # command | signal | whom it is sent to | the status ./run must end
    # with.  play: the long script; test: ./run test in a build folder of
    # its own whose Wine tier plays it.  run: ./run alone; group: its
    # process group, as Ctrl-C at a terminal does; worker: the process that
    # ./run starts for the work; script: ./run alone, started as a script
    # starts a command in the background, with SIGINT ignored (job control
    # off).
    while IFS='|' read -r command signal whom want; do
        name=$command-$signal-$whom
        # Background jobs of a script ignore SIGINT unless job control is on.
        [ "$whom" = script ] && set +m || set -m
        case $command in
        play)
            "$top/run" play "$long" --out "$work/$name" >"$work/$name.log" 2>&1 &
            started='^play: line' ;;
        test)
            testbuild "$work/$name"
            # Everything the run puts in the temporary folder, there.  (Wine
            # keeps its server's socket folder there too, wine-*, as it
            # does in /tmp, so it is only for a prefix of its own.)
            mkdir -p "$work/$name.tmp"
            TMPDIR=$work/$name.tmp VX_BUILD=$work/$name VX_FUZZ_SECONDS=1 VX_SCRIPTFUZZ_SECONDS=1 \
                VX_SHADOWFUZZ_SECONDS=1 "$top/run" test >"$work/$name.log" 2>&1 &
            started='^== integration tier' ;;
        esac
        pid=$!
        set +m
        # (A new Wine prefix is made first for the test.)
        host=
        for _ in $(seq 1 1200); do
            host=$(pgrep -f "valdorix-host.exe --out $work/$name" | head -1)
            [ -n "$host" ] && grep -q "$started" "$work/$name.log" && break
            kill -0 $pid 2>/dev/null || break
            sleep 0.1
        done
        [ -n "$host" ] && grep -q "$started" "$work/$name.log" ||
            fail "$name: the play did not start: $(tail -5 "$work/$name.log")"
        tree=$(processtree $pid)
        grep -qx "$host" <<<"$tree" || fail "$name: no host among the run's processes"
        # The Wine session of the test's own build folder: its Xvfb.
        xvfb=
        [ $command = test ] && read -r _ xvfb _ <"$work/$name/.wine-users/.session"
        worker=$(pgrep -P $pid | head -1)
        # The run's temporary folder and its mark, read from the host.
        runtmp=$(tr '\0' '\n' <"/proc/$host/environ" 2>/dev/null | sed -n 's/^VX_RUN_TMP=//p')
        tag=$(tr '\0' '\n' <"/proc/$host/environ" 2>/dev/null | sed -n 's/^VX_RUN_TAGS=.*:\([0-9]*\):$/\1/p')
        [ -n "$runtmp" ] && [ -d "$runtmp" ] || fail "$name: no temporary folder of the run"
        sent=$(date +%s)
        case $whom in
        run | script) kill -s "$signal" $pid ;;
        group) kill -s "$signal" -- -$pid ;;
        worker) kill -s "$signal" "$worker" ;;
        esac
        wait $pid
        status=$?
        ended=$(($(date +%s) - sent))
        [ $status = "$want" ] || fail "$name: status $status, not $want"
        # The play would run on for half a minute.
        [ $ended -le 5 ] || fail "$name: ended $ended s after the signal"
        grep -q '^played ' "$work/$name.log" && fail "$name: the play ran to its end"
        grep -q 'X connection to' "$work/$name.log" &&
            fail "$name: a program lost its display: $(grep 'X connection to' "$work/$name.log")"
        sleep 0.5
        for p in $tree $(grep -lzE "^VX_RUN_TAGS=.*:$tag:" /proc/[0-9]*/environ 2>/dev/null |
            sed -E 's|/proc/([0-9]+)/environ|\1|'); do
            running "$p" && fail "$name: left running: $(tr '\0' ' ' </proc/$p/cmdline)"
        done
        [ -n "$runtmp" ] && [ -e "$runtmp" ] && fail "$name: left its temporary folder $runtmp"
        if [ $command = test ]; then
            left=$(ls -A "$work/$name.tmp" | grep -v '^wine-')
            [ -z "$left" ] || fail "$name: left in the temporary folder: $left"
            for p in $(prefix_processes "$work/$name/wineprefix"); do
                running "$p" && fail "$name: left running in its prefix: $(tr '\0' ' ' </proc/$p/cmdline)"
            done
            [ -n "$xvfb" ] && running "$xvfb" && fail "$name: left the Xvfb of its Wine session"
            # (Its prefix is a new one, of some hundred MB.)
            rm -rf "$work/$name" "$work/$name.out" "$work/$name.tmp"
        fi
    done <<'EOF'
play|INT|run|130
play|TERM|run|143
play|HUP|run|129
play|INT|group|130
play|INT|worker|130
play|TERM|worker|143
play|INT|script|130
play|TERM|script|143
test|INT|group|130
EOF
    finish "run: a play told to stop by SIGINT, SIGTERM or SIGHUP, at ./run, its group or its worker, from a terminal or a script, and ./run test stopped by Ctrl-C, end at once with their status and all they started"
    ;;
*) fail "no part '$part'"; finish "" ;;
esac
