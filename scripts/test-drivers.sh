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

# One line per case: the environment, the arguments, then the text the
# message must hold.
drivers_refusals() {
    local vars args want out status cases=0
    while IFS='|' read -r vars args want; do
        [ -n "$args" ] || continue
        # shellcheck disable=SC2086
        out=$(env $vars "$top/run" $args 2>&1 </dev/null) && status=0 || status=$?
        [ "$status" = 1 ] || die "$vars ./run $args: exit status $status, not 1: $out"
        case $out in *"$want"*) ;; *) die "$vars ./run $args: no \"$want\" in: $out" ;; esac
        case $out in *"== "*) die "$vars ./run $args: started work before refusing: $out" ;; esac
        cases=$((cases + 1))
    done <<'EOF'
|test --driver nosuchdriver|unknown driver 'nosuchdriver' (llvmpipe, softpipe or zink)
|test --driver|--driver needs a name
|test --driver=|unknown driver '' (llvmpipe, softpipe or zink)
|test --drivers zink|unknown option '--drivers'
|matrix softpipe|matrix takes no arguments
VX_SCREEN_DEPTH=8|test|VX_SCREEN_DEPTH must be 16 or 24, not '8'
VX_SCREEN_DEPTH=24bit|test --driver zink|VX_SCREEN_DEPTH must be 16 or 24, not '24bit'
EOF
    say "drivers: ./run refused all $cases bad driver arguments at once"
}

if [ -z "${drivers_defineonly:-}" ]; then
    drivers_knownfaults
    drivers_refusals
fi
