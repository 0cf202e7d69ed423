# Sourced by ./run test after the two tiers (and by ./run fuzz): the fuzz
# target for a bounded time.  Any crash, sanitizer report, leak or broken
# promise of the interface fails the run; the input that did it is kept in
# the build folder.  VX_FUZZ_SECONDS changes the time (default 60).

fuzzfor() {
    local seconds=$1 program=$native/fuzz/vxfuzz work=$build/fuzz log
    [ -x "$program" ] || die "no fuzz target at $program (clang and libclang-rt-14-dev needed)"
    mkdir -p "$work/corpus"
    log=$work/last.log
    say "== fuzz: ${seconds}s of exported-call streams (libFuzzer, ASan, UBSan)"
    if ! ASAN_OPTIONS=detect_leaks=1 "$program" -max_total_time="$seconds" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$work/" \
        "$work/corpus" "$top/fuzz/corpus" >"$log" 2>&1; then
        grep -E 'ERROR|runtime error|broken promise|SUMMARY|Test unit written' "$log" >&2 || tail -20 "$log" >&2
        die "fuzz target failed; log in $log"
    fi
    local runs cov
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|INITED).*cov:' "$log" | tail -1 |
        sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/')
    say "fuzz: ${runs:-?} executions in ${seconds}s, $cov"
}

if [ -z "${fuzz_defineonly:-}" ]; then
    fuzzfor "${VX_FUZZ_SECONDS:-60}"
    # The soak ran in the Wine tier, which shows output only on failure.
    grep -h '^soak:' "$win32/Testing/Temporary/LastTest.log" >&2 2>/dev/null || true
fi
