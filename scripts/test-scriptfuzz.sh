# Sourced by ./run test after the two tiers: the call-script reader's fuzz
# target for a bounded time (VX_SCRIPTFUZZ_SECONDS, default 20), in rounds
# with a progress line after each (fuzzrounds in ./run).  Its seeds are the
# bundled scenes and the hostile cases in tests/native/host/corpus; any
# crash, sanitizer report or broken promise fails the run, and the input
# that did it is kept in the build folder.

scriptfuzzfor() {
    local seconds=$1
    [[ $seconds =~ ^[1-9][0-9]{0,6}$ ]] ||
        die "VX_SCRIPTFUZZ_SECONDS must be a whole number of seconds from 1 to 9999999"
    say "== script fuzz: ${seconds}s of call-script text (libFuzzer, ASan, UBSan)"
    fuzzrounds "script fuzz" "$seconds" "$native/tests/native/host/scriptfuzz" \
        "$build/scriptfuzz" "$top/tests/native/host/corpus" "$top/scenes"
}

scriptfuzzfor "${VX_SCRIPTFUZZ_SECONDS:-20}"
