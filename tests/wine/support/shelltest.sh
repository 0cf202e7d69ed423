# Sourced by the shell tests of the Wine tier: failures counted with fail,
# a work folder of the test's own, and the closing word.
#
#   . "$top/tests/wine/support/shelltest.sh"
#   freshwork "$work"          empty at the start of every run
#   fail "what went wrong"     counted, printed as FAIL: ...
#   finish "what held"         exit 1 after any failure, else print it
set -uo pipefail
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
freshwork() { rm -rf "$1" && mkdir -p "$1"; }
finish() {
    [ "$failures" = 0 ] || exit 1
    echo "$1"
}
