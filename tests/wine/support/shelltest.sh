# Sourced by the shell tests of the Wine tier: failures counted with fail,
# a work folder of the test's own, and the closing word.
#
#   . "$top/tests/wine/support/shelltest.sh"
#   freshwork "$work"          empty at the start of every run, a mount that
#                              an earlier run left below it released first
#   fail "what went wrong"     counted, printed as FAIL: ...
#   finish "what held"         exit 1 after any failure, else print it
set -uo pipefail
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# release_mounts DIR: every filesystem mounted at DIR or below it, the
# deepest first, unmounted (lazily: a program may still hold a file open).
# A test killed on its time-out runs no EXIT trap, so a full disk it made
# stays mounted until the next run of the test releases it here; rm -rf
# could not remove its mount point, and a new mount would stack on it.
release_mounts() {
    local dir target targets=()
    dir=$(realpath -m -- "$1")
    # (mountinfo's fifth field is the mount point, a space in it as \040.)
    while read -r target; do
        target=$(printf '%b' "$target")
        case $target in "$dir" | "$dir"/*) targets+=("$target") ;; esac
    done < <(awk '{ print $5 }' /proc/self/mountinfo)
    [ ${#targets[@]} = 0 ] && return 0
    while read -r target; do
        umount -l "$target" 2>/dev/null || fail "cannot release $target, which an earlier run left mounted"
    done < <(printf '%s\n' "${targets[@]}" | sort -r)
}
freshwork() { release_mounts "$1"; rm -rf "$1" && mkdir -p "$1"; }
finish() {
    [ "$failures" = 0 ] || exit 1
    echo "$1"
}
