#!/usr/bin/env bash
# The full disks of the shell tests (fulldisk.sh) do not outlive the runs
# that made them.  A run that ends, or is stopped by SIGTERM, releases its
# mount in its EXIT trap, beside the test's own trap; a run killed outright
# (as ctest kills a test on its time-out) leaves it, and the next run
# releases it before it clears its work folder, without stacking a second
# mount on it.  Arguments: source tree, work folder.
top=$1 work=$2
. "$top/tests/wine/support/shelltest.sh"
. "$top/tests/wine/support/fulldisk.sh"
freshwork "$work"

# mounts DIR: how many filesystems are mounted at DIR or below it.
mounts() {
    local dir target count=0
    dir=$(realpath -m -- "$1")
    while read -r target; do
        target=$(printf '%b' "$target")
        case $target in "$dir" | "$dir"/*) count=$((count + 1)) ;; esac
    done < <(awk '{ print $5 }' /proc/self/mountinfo)
    echo $count
}

# run DIR END: a test run that makes its full disk in DIR/full, with an
# EXIT trap of its own, and ends by END (exit, term or kill); status 3:
# the machine lets it mount nothing.
run() {
    # (In a subshell, which keeps the shell's word on a killed run to itself.)
    (bash -c '. "$1/tests/wine/support/shelltest.sh"; . "$1/tests/wine/support/fulldisk.sh"
        trap "echo ran >\"$2/own-trap\"" EXIT
        fulldisk "$2/full" >/dev/null || { trap - EXIT; exit 3; }
        case $3 in term) kill -TERM $$ ;; kill) kill -KILL $$ ;; esac
        exit 0' _ "$top" "$1" "$2"; exit $?) 2>/dev/null
}

mkdir -p "$work/probe"
run "$work/probe" exit
if [ $? = 3 ]; then
    echo "SKIP: this machine lets no test mount a small filesystem (it needs root)"
    finish "support: nothing to release where nothing is mounted"
    exit 0
fi

# folder | how the earlier runs ended, one word each | mounts left after
# them | whether the test's own EXIT trap ran
while IFS='|' read -r name ends left trapped; do
    dir=$work/$name
    mkdir -p "$dir"
    for end in $ends; do
        run "$dir" "$end"
    done
    [ "$(mounts "$dir")" = "$left" ] || fail "$name ($ends): $(mounts "$dir") mounts left, not $left"
    if [ "$trapped" = yes ]; then
        [ -e "$dir/own-trap" ] || fail "$name ($ends): the run's own EXIT trap did not run"
    fi
    freshwork "$dir"
    [ "$(mounts "$dir")" = 0 ] || fail "$name ($ends): the next run left $(mounts "$dir") mounts"
    [ -d "$dir" ] && [ -z "$(ls -A "$dir")" ] || fail "$name ($ends): the next run's work folder is not empty"
done <<'EOF_CASES'
ended|exit|0|yes
stopped|term|0|yes
killed|kill|1|no
killed twice|kill kill|1|no
killed, then ended|kill exit|0|yes
EOF_CASES
finish "support: a full disk goes with its run, or with the next one after a kill, never stacked"
