# Sourced by ./run test after the two tiers: the capture's opening against
# the live state, over sessions that libFuzzer chooses, for a bounded time
# (VX_SHADOWFUZZ_SECONDS, default 20), in rounds with a progress line after
# each (fuzzrounds in ./run).  A session whose opening leaves another state
# fails the run, and the input that did it is kept in the build folder.

shadowfuzzfor() {
    local seconds=$1
    [[ $seconds =~ ^[1-9][0-9]{0,6}$ ]] ||
        die "VX_SHADOWFUZZ_SECONDS must be a whole number of seconds from 1 to 9999999"
    say "== shadow fuzz: ${seconds}s of sessions recorded from their last frame (libFuzzer, ASan, UBSan)"
    fuzzrounds "shadow fuzz" "$seconds" "$native/tests/native/capture/shadowfuzz" \
        "$build/shadowfuzz" "$top/tests/native/capture/corpus"
}

shadowfuzzfor "${VX_SHADOWFUZZ_SECONDS:-20}"
