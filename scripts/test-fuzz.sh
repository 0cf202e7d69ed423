# Sourced by ./run test after the two tiers (and by ./run fuzz): the fuzz
# target for a bounded time.  Any crash, sanitizer report, leak or broken
# promise of the interface fails the run; the input that did it is kept in
# the build folder.  VX_FUZZ_SECONDS changes the time (default 60).

# fuzz_seconds TEXT: true when TEXT is a whole number of seconds from 1 to
# 9999999.
fuzz_seconds() { [[ $1 =~ ^[1-9][0-9]{0,6}$ ]]; }

# fuzzfor SECONDS: libFuzzer in rounds of at most 9 seconds on one corpus,
# each round ending with its statistics, so that a progress line
# (executions, coverage, corpus) comes at least every 10 seconds; a
# summary at the end.
fuzzfor() {
    local seconds=$1 program=$native/fuzz/vxfuzz work=$build/fuzz log round
    local spent=0 step runs=0 cov='' line start now
    [ -x "$program" ] || die "no fuzz target at $program (clang and libclang-rt-14-dev needed)"
    mkdir -p "$work/corpus"
    log=$work/last.log
    round=$work/round.log
    : >"$log"
    say "== fuzz: ${seconds}s of exported-call streams (libFuzzer, ASan, UBSan)"
    start=$(date +%s)
    while [ $spent -lt "$seconds" ]; do
        step=$((seconds - spent))
        [ $step -le 9 ] || step=9
        if ! ASAN_OPTIONS=detect_leaks=1 "$program" -max_total_time="$step" -timeout=10 \
            -print_final_stats=1 -artifact_prefix="$work/" \
            "$work/corpus" "$top/fuzz/corpus" >"$round" 2>&1; then
            cat "$round" >>"$log"
            grep -E 'ERROR|runtime error|broken promise|SUMMARY|Test unit written' "$round" >&2 ||
                tail -20 "$round" >&2
            die "fuzz target failed; log in $log"
        fi
        cat "$round" >>"$log"
        runs=$((runs + $(sed -n 's/^stat::number_of_executed_units: *//p' "$round" | tail -1)))
        line=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|INITED).*cov:' "$round" | tail -1)
        cov=$(sed -E 's/.* cov: ([0-9]+) ft: ([0-9]+) corp: ([0-9]+)\/([^ ]+).*/coverage \1 edges, \2 features, corpus \3 inputs (\4)/' <<<"$line")
        spent=$((spent + step))
        now=$(date +%s)
        say "fuzz: ${spent}s of ${seconds}s: $runs executions, $cov"
    done
    say "fuzz: done: $runs executions in ${seconds}s of fuzzing ($((now - start))s in all), $cov; log in $log"
}

if [ -z "${fuzz_defineonly:-}" ]; then
    fuzz_seconds "${VX_FUZZ_SECONDS:-60}" ||
        die "VX_FUZZ_SECONDS must be a whole number of seconds from 1 to 9999999"
    fuzzfor "${VX_FUZZ_SECONDS:-60}"
    # The soak ran in the Wine tier, which shows output only on failure.
    grep -h '^soak:' "$win32/Testing/Temporary/LastTest.log" >&2 2>/dev/null || true
fi
