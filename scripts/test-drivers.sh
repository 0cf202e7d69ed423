# Sourced by ./run test after the two tiers: the known driver faults that
# the Wine tier met on this driver, so that none passes unseen (ctest shows
# a program's output only when it fails); then the driver options of ./run
# refuse what they cannot run, at once, with a message that says why,
# before anything is built or started.  With drivers_defineonly set it only
# defines its functions (./run matrix uses knownfaultlines).

# The known driver faults in a ctest log, one line each, without the
# "known driver fault: " in front.  The capture's pass-through runs programs
# again: each fault once.  The marks' own tests mark a "self-test", which is
# no driver's.
knownfaultlines() {
    grep -a '^known driver fault: ' "$1" 2>/dev/null | grep -av ': self-test: ' |
        sed -E -e 's/; [0-9]+ expected failures? at .*//' -e 's/^known driver fault: //' |
        sort -u || true
}

drivers_knownfaults() {
    local faults
    faults=$(knownfaultlines "$win32/Testing/Temporary/LastTest.log")
    if [ -z "$faults" ]; then
        say "drivers: no known driver fault met on ${VX_DRIVER:-llvmpipe}"
        return
    fi
    say "drivers: known driver faults met on ${VX_DRIVER:-llvmpipe} (expected failures, not passes):"
    while IFS= read -r line; do say "  $line"; done <<<"$faults"
}

# One case a line: the environment and the arguments | the status | what
# the message says.  None may start work ("== ") before it refuses.
drivers_refusals() {
    local failures=0
    fail() { say "drivers: $*"; failures=$((failures + 1)); }
    # shellcheck source=../tests/wine/support/statustable.sh
    . "$top/tests/wine/support/statustable.sh"
    statustable_unwanted='== '
    statustable "$top/run" <<'EOF'
test --driver nosuchdriver|64|unknown driver 'nosuchdriver' \(llvmpipe, softpipe or zink\)
test --driver|64|--driver needs a name
test --driver=|64|unknown driver '' \(llvmpipe, softpipe or zink\)
test --drivers zink|64|unknown option '--drivers'
matrix softpipe|64|usage: ./run matrix
VX_SCREEN_DEPTH=8 test|64|VX_SCREEN_DEPTH must be 16 or 24, not '8'
VX_SCREEN_DEPTH=24bit test --driver zink|64|VX_SCREEN_DEPTH must be 16 or 24, not '24bit'
EOF
    [ $failures = 0 ] || die "drivers: $failures of $statustable_cases bad driver arguments were not refused as they should be"
    say "drivers: ./run refused all $statustable_cases bad driver arguments at once"
}

if [ -z "${drivers_defineonly:-}" ]; then
    drivers_knownfaults
    drivers_refusals
fi
