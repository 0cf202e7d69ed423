# Sourced by ./run test after the two tiers: the call-script reader's fuzz
# target for a bounded time (VX_SCRIPTFUZZ_SECONDS, default 20).  Its seeds
# are the bundled scenes and the hostile cases in tests/native/script/corpus;
# any crash, sanitizer report or broken promise fails the run, and the input
# that did it is kept in the build folder.

scriptfuzzfor() {
    local seconds=$1 program=$native/tests/native/script/scriptfuzz work=$build/scriptfuzz log runs cov
    [ -x "$program" ] || die "no script fuzz target at $program (clang and libclang-rt-14-dev needed)"
    case $seconds in '' | *[!0-9]* | 0) die "VX_SCRIPTFUZZ_SECONDS must be a whole number of seconds above 0" ;; esac
    mkdir -p "$work/corpus"
    log=$work/last.log
    say "== script fuzz: ${seconds}s of call-script text (libFuzzer, ASan, UBSan)"
    if ! ASAN_OPTIONS=detect_leaks=1 "$program" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
        "$work/corpus" "$top/tests/native/script/corpus" "$top/scenes" >"$log" 2>&1; then
        grep -E 'ERROR|runtime error|broken promise|SUMMARY|Test unit written' "$log" >&2 || tail -20 "$log" >&2
        die "script fuzz target failed; log in $log"
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    cov=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|INITED).*cov:' "$log" | tail -1 |
        sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/')
    say "script fuzz: ${runs:-?} executions in ${seconds}s, $cov"
}

scriptfuzzfor "${VX_SCRIPTFUZZ_SECONDS:-20}"
