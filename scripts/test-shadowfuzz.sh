# Sourced by ./run test beside the Wine tier: the capture's opening against
# the live state, over sessions that libFuzzer chooses, for a bounded time
# (VX_SHADOWFUZZ_SECONDS, default 20), in rounds with a progress line after
# each (timedfuzz in ./run).  A session whose opening leaves another state
# fails the run, and the input that did it is kept in the build folder.
# (beside the Wine tier)

timedfuzz VX_SHADOWFUZZ_SECONDS "shadow fuzz" "sessions recorded from their last frame" \
    "$native/tests/native/capture/shadowfuzz" "$build/shadowfuzz" \
    "$top/tests/native/capture/corpus"
