# ./run bench: the plug-in against the same OpenGL calls made directly, under
# Wine on llvmpipe (both texture paths), and the plug-in's own instruction
# counts natively under callgrind.  Figures go to out/bench.json.

# Instructions the plug-in itself executes per call: callgrind counts each
# case's repeated calls only, and the self cost of the functions whose source
# lies in src/ is the plug-in's (the loop and the no-op OpenGL are not).
bench_icounts() {
    local program=$1 calls=100000 name total sep='' work
    work=$(mktemp -d -p "${VX_RUN_TMP:-/tmp}")
    printf '{'
    while IFS= read -r name; do
        valgrind --tool=callgrind --collect-atstart=no \
            --callgrind-out-file="$work/cg.out" "$program" "$name" "$calls" </dev/null \
            >/dev/null 2>"$work/log" || { cat "$work/log" >&2; rm -rf "$work"; return 1; }
        total=$(callgrind_annotate --inclusive=no --auto=no --threshold=100 "$work/cg.out" |
            awk '$0 ~ /[ \/]src\/[a-z]+\/[a-z]+\.(cpp|h):/ { gsub(",", "", $1); sum += $1 }
                 END { print sum + 0 }')
        printf '%s"%s": %s' "$sep" "$name" "$(awk -v t="$total" -v n="$calls" 'BEGIN { printf "%.1f", t / n }')"
        printf '%-28s %8s instructions/call\n' "$name" \
            "$(awk -v t="$total" -v n="$calls" 'BEGIN { printf "%.1f", t / n }')" >&2
        sep=', '
    done < <("$program" list)
    printf '}'
    rm -rf "$work"
}

# bench_seconds COMMAND...: the median wall time of five runs of COMMAND
# (its output dropped), in seconds.
bench_seconds() {
    local i start times=()
    for i in 1 2 3 4 5; do
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || return 1
        times+=("$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')")
    done
    printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}

# What a command costs beside the work it does: ./run play of a bundled
# scene against the host's own play of it under Wine, on the build
# folder's Wine session, as JSON.  Goal: ./run play at most 1.5 times the
# host plus 0.3 seconds.
bench_command() {
    local scene=$top/scenes/primitives.vxs out host run overhead
    out=$(mktemp -d -p "${VX_RUN_TMP:-/tmp}")
    host=$(bench_seconds wine "$win32/valdorix-host.exe" --out "$out/host" "$scene") ||
        { say "run: bench: the host's play of $scene failed"; return 1; }
    run=$(bench_seconds "$top/run" play "$scene" --out "$out/run") ||
        { say "run: bench: ./run play $scene failed"; return 1; }
    overhead=$(awk -v r="$run" -v h="$host" 'BEGIN { printf "%.3f", r - h }')
    say "$(printf '%-28s %s s, the host alone %s s: %s s more (goal: at most %s s)' "./run play $(basename "$scene")" \
        "$run" "$host" "$overhead" "$(awk -v h="$host" 'BEGIN { printf "%.3f", 1.5 * h + 0.3 }')")"
    printf '{"scene": "%s", "host_s": %s, "run_s": %s, "command_overhead_s": %s}' \
        "$(basename "$scene")" "$host" "$run" "$overhead"
    rm -rf "$out"
}

cmd_bench() {
    local out icount command
    [ $# -eq 0 ] || baduse "usage: ./run bench"
    deps
    build
    start_wine

    out=$top/out
    mkdir -p "$out"
    say "== benchmark: plug-in against direct OpenGL (Wine, llvmpipe)"
    (cd "$win32" && wine ./vxbench.exe multi bench-multi.json) || die "vxbench (two units) failed"
    say "-- single-unit path (MESA_EXTENSION_OVERRIDE=-GL_ARB_multitexture)"
    (cd "$win32" && MESA_EXTENSION_OVERRIDE=-GL_ARB_multitexture \
        wine ./vxbench.exe single bench-single.json 2>/dev/null) || die "vxbench (one unit) failed"

    say "-- the capture plug-in against the plug-in alone, per vertex"
    (cd "$win32" && wine ./valdorix-capturebench.exe bench-capture.json) ||
        die "valdorix-capturebench failed"

    say "-- what a command costs beside its work (./run play against the host alone)"
    command=$(bench_command) || die "the command benchmark failed"

    say "-- the host's check of a large call script against its play"
    local scriptwork scriptfigures
    scriptwork=$(mktemp -d -p "${VX_RUN_TMP:-/tmp}")
    scriptfigures=$(python3 "$top/scripts/bench_script_check.py" "$win32/valdorix-host.exe" \
        "$scriptwork" 30 8000 3) || { rm -rf "$scriptwork"; die "the script check bench failed"; }
    rm -rf "$scriptwork"
    say "$scriptfigures"

    say "-- the host's replay of a capture against the live session"
    . "$top/bench/replay-bench.sh"
    replay_bench "$win32" "$native" "$win32/bench-replay.json" || die "the replay bench failed"

    say "-- ./run inspect of a frame of 20,000 batches against ./run play of it"
    . "$top/bench/inspect-bench.sh"
    inspect_bench "$win32" "$win32/bench-inspect.json" || die "the inspect bench failed"

    icount=
    if [ -x "$native/fuzz/vxicount" ] && command -v valgrind >/dev/null; then
        say "== instructions the plug-in itself executes (native x86-64, callgrind, OpenGL doing nothing)"
        icount=$(bench_icounts "$native/fuzz/vxicount") || die "instruction counts failed"
    fi

    {
        printf '{"runs": [\n'
        tr -d '\r' < "$win32/bench-multi.json"
        printf ',\n'
        tr -d '\r' < "$win32/bench-single.json"
        printf ']'
        printf ',\n"capture": '
        tr -d '\r' < "$win32/bench-capture.json"
        printf ',\n"command": %s' "$command"
        printf ',\n"script": %s' "$scriptfigures"
        printf ',\n"replay": '
        cat "$win32/bench-replay.json"
        printf ',\n"inspect": '
        cat "$win32/bench-inspect.json"
        if [ -n "$icount" ]; then
            printf ',\n"instructions": %s\n' "$icount"
        fi
        printf '}\n'
    } > "$out/bench.json"
    say "run: figures written to $out/bench.json"
}
