# ./run fuzz [SECONDS]: the fuzz target for longer (default 600 seconds);
# its corpus grows in the build folder from run to run.
seconds=${1:-600}
case $seconds in '' | *[!0-9]*) die "fuzz: SECONDS must be a whole number" ;; esac
deps
build
fuzz_defineonly=1
# shellcheck source=test-fuzz.sh
. "$top/scripts/test-fuzz.sh"
fuzzfor "$seconds"
