# Sourced by ./run test: the driver options of ./run refuse what they cannot
# run, at once, with a message that says why, before anything is built or
# started.  One line per case: the arguments, then the text the message
# must hold.

drivers_refusals() {
    local args want out status cases=0
    while IFS='|' read -r args want; do
        [ -n "$args" ] || continue
        # shellcheck disable=SC2086
        out=$("$top/run" $args 2>&1 </dev/null) && status=0 || status=$?
        [ "$status" = 1 ] || die "./run $args: exit status $status, not 1: $out"
        case $out in *"$want"*) ;; *) die "./run $args: no \"$want\" in: $out" ;; esac
        case $out in *"== "*) die "./run $args: started work before refusing: $out" ;; esac
        cases=$((cases + 1))
    done <<'EOF'
test --driver nosuchdriver|unknown driver 'nosuchdriver' (llvmpipe, softpipe or zink)
test --driver|--driver needs a name
test --driver=|unknown driver '' (llvmpipe, softpipe or zink)
test --drivers zink|unknown option '--drivers'
matrix softpipe|matrix takes no arguments
EOF
    say "drivers: ./run refused all $cases bad driver arguments at once"
}

drivers_refusals
