# Sourced by the shell tests that check a command's exit status and message
# for many command lines, one case a line:
#
#   statustable COMMAND... <<'EOF'
#   ARGS|STATUS|PATTERN
#   EOF
#
# Each case runs COMMAND with ARGS (split at spaces; leading NAME=VALUE
# words go into its environment instead), standard input empty; a leading
# word <FILE gives it FILE as standard input, <<FILE the bytes of FILE
# through a pipe.  With statustable_shellwords set, ARGS are split as the
# shell splits them, quotes and all ('' an empty argument).  It must
# exit with STATUS, and what it prints (standard output and error, carriage
# returns dropped) must match PATTERN, an extended regular expression: the
# rest of the line, "|" included.  With statustable_unwanted set, the
# output must not match that expression either.  Blank lines are skipped.
# A case that does not hold is reported through the caller's fail
# function, with the output; the number of cases run is left in
# statustable_cases.
statustable_unwanted=
statustable_shellwords=
statustable() {
    local args want pattern words env input output status
    statustable_cases=0
    while IFS='|' read -r args want pattern; do
        [ -n "$args$want" ] || continue
        input=/dev/null
        if [[ $args == '<'* ]]; then
            input=${args%% *}
            input=${input#<}
            args=${args#"<$input"}
        fi
        if [ -n "$statustable_shellwords" ]; then
            eval "words=($args)"
        else
            read -ra words <<<"$args"
        fi
        env=()
        while [ ${#words[@]} -gt 0 ] && [[ ${words[0]} =~ ^[A-Za-z_][A-Za-z0-9_]*= ]]; do
            env+=("${words[0]}")
            words=("${words[@]:1}")
        done
        if [[ $input == '<'* ]]; then
            # The command's status, not the pipe's: it need not read it all.
            output=$(cat -- "${input#<}" 2>/dev/null | env "${env[@]}" "$@" "${words[@]}" 2>&1
                exit "${PIPESTATUS[1]}")
        else
            output=$(env "${env[@]}" "$@" "${words[@]}" <"$input" 2>&1)
        fi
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
