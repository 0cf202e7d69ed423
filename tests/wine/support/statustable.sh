# Sourced by the shell tests that check a command's exit status and message
# for many command lines, one case a line:
#
#   statustable COMMAND... <<'EOF'
#   ARGS|STATUS|PATTERN
#   EOF
#
# Each case runs COMMAND with ARGS (split at spaces; leading NAME=VALUE
# words go into its environment instead), standard input empty.  It must
# exit with STATUS, and what it prints (standard output and error, carriage
# returns dropped) must match PATTERN, an extended regular expression: the
# rest of the line, "|" included.  With statustable_unwanted set, the
# output must not match that expression either.  Blank lines are skipped.
# A case that does not hold is reported through the caller's fail
# function, with the output; the number of cases run is left in
# statustable_cases.
statustable_unwanted=
statustable() {
    local args want pattern words env output status
    statustable_cases=0
    while IFS='|' read -r args want pattern; do
        [ -n "$args$want" ] || continue
        read -ra words <<<"$args"
        env=()
        while [ ${#words[@]} -gt 0 ] && [[ ${words[0]} =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
            env+=("${words[0]}")
            words=("${words[@]:1}")
        done
        output=$(env "${env[@]}" "$@" "${words[@]}" </dev/null 2>&1)
        status=$?
        output=${output//$'\r'/}
        statustable_cases=$((statustable_cases + 1))
        if [ "$status" != "$want" ]; then
            fail "$* $args: status $status, not $want: $output"
        elif ! grep -Eq -- "$pattern" <<<"$output"; then
            fail "$* $args: no '$pattern' in: $output"
        elif [ -n "$statustable_unwanted" ] && grep -Eq -- "$statustable_unwanted" <<<"$output"; then
            fail "$* $args: '$statustable_unwanted' in: $output"
        fi
    done
}
