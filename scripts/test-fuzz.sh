# Sourced by ./run test beside the Wine tier (and by ./run fuzz): the fuzz
# target over the exported calls for a bounded time (fuzzrounds in ./run).
# Any crash, sanitizer report, leak or broken promise of the interface
# fails the run; the input that did it is kept in the build folder.
# VX_FUZZ_SECONDS changes the time (default 60).
# (beside the Wine tier)

# fuzzfor SECONDS
fuzzfor() {
    say "== fuzz: ${1}s of exported-call streams (libFuzzer, ASan, UBSan)"
    fuzzrounds fuzz "$1" "$native/fuzz/vxfuzz" "$build/fuzz" "$top/fuzz/corpus"
}

if [ -z "${fuzz_defineonly:-}" ]; then
    [[ ${VX_FUZZ_SECONDS:-60} =~ ^[1-9][0-9]{0,6}$ ]] ||
        die "VX_FUZZ_SECONDS must be a whole number of seconds from 1 to 9999999"
    fuzzfor "${VX_FUZZ_SECONDS:-60}"
fi
