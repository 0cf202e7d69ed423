# ./run fuzz [SECONDS]: the fuzz target for longer (default 600 seconds);
# its corpus grows in the build folder from run to run.

cmd_fuzz() {
    local seconds=${1:-600} fuzz_defineonly=1
    [ $# -le 1 ] && [[ $seconds =~ ^[1-9][0-9]{0,6}$ ]] ||
        baduse "usage: ./run fuzz [SECONDS] (a whole number of seconds from 1 to 9999999; default 600)"
    deps
    build
    # shellcheck source=test-fuzz.sh
    . "$top/scripts/test-fuzz.sh"
    fuzzfor "$seconds"
}
