# ./run bench: the plug-in against the same OpenGL calls made directly, under
# Wine on llvmpipe (both texture paths), and the plug-in's own instruction
# counts natively under callgrind.  Figures go to out/bench.json.

# Instructions the plug-in itself executes per call: callgrind counts each
# case's repeated calls only, and the self cost of the functions whose source
# lies in src/ is the plug-in's (the loop and the no-op OpenGL are not).
bench_icounts() {
    local program=$1 calls=100000 name total sep='' work
    work=$(mktemp -d)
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

cmd_bench() {
    local out icount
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

    say "-- the host's check of a large call script against its play"
    local scriptwork scriptfigures
    scriptwork=$(mktemp -d)
    scriptfigures=$(python3 "$top/scripts/bench_script_check.py" "$win32/valdorix-host.exe" \
        "$scriptwork" 30 8000 3) || { rm -rf "$scriptwork"; die "the script check bench failed"; }
    rm -rf "$scriptwork"
    say "$scriptfigures"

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
        printf ',\n"script": %s' "$scriptfigures"
        if [ -n "$icount" ]; then
            printf ',\n"instructions": %s\n' "$icount"
        fi
        printf '}\n'
    } > "$out/bench.json"
    say "run: figures written to $out/bench.json"
}
