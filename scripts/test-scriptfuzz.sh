# Sourced by ./run test beside the Wine tier: the call-script reader's fuzz
# target for a bounded time (VX_SCRIPTFUZZ_SECONDS, default 20), in rounds
# with a progress line after each (timedfuzz in ./run).  Its seeds are the
# bundled scenes and the hostile cases in tests/native/host/corpus; any
# crash, sanitizer report or broken promise fails the run, and the input
# that did it is kept in the build folder.
# (beside the Wine tier)

timedfuzz VX_SCRIPTFUZZ_SECONDS "script fuzz" "call-script text" \
    "$native/tests/native/host/scriptfuzz" "$build/scriptfuzz" \
    "$top/tests/native/host/corpus" "$top/scenes"
