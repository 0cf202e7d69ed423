# Sourced by ./run test after the two tiers: the exit statuses are one
# table, tools/common/statuses.h, and everything that shows them says its
# words:
#  - README.md's table of statuses is that table, row for row;
#  - every status line of `./run help`, of each command's --help, of
#    valdorix-host.exe, valdorix-check.exe and valdorix-script --help
#    starts with the table's words for its number (a command's own cases
#    follow them);
#  - no page of README.md or docs/ writes the statuses out by hand
#    ("Exit status: 0 ...").
# Every mismatch is listed, then the check fails.

statuses_bad=()
statuses_fail() { statuses_bad+=("$*"); }

statuses_table=$(sed -nE 's/^ *X\(([0-9]+), [a-z_]+, "(.*)"\) *\\?$/\1|\2/p' "$top/tools/common/statuses.h")
[ "$(wc -l <<<"$statuses_table")" -ge 6 ] || statuses_fail "tools/common/statuses.h: no table read from it"

# README.md: the rows of the table after "| Status | Meaning |".
statuses_readme=$(sed -n '/^| Status | Meaning |$/,/^$/p' "$top/README.md" |
    sed -nE 's/^\| ([0-9]+) \| (.*) \|$/\1|\2/p')
[ "$statuses_readme" = "$statuses_table" ] ||
    statuses_fail "README.md's table of statuses is not tools/common/statuses.h's: $(diff <(echo "$statuses_table") <(echo "$statuses_readme") | tr '\n' ' ')"

# statuses_check NAME TEXT: each "  N   WORDS" line after "exit status:"
# starts with the table's words for N.
statuses_check() {
    local name=$1 text=$2 inside=0 line code words want rows=0
    while IFS= read -r line; do
        if grep -qiE '^exit status:$' <<<"$line"; then
            inside=1
            continue
        fi
        [ $inside = 1 ] || continue
        if [[ $line =~ ^\ \ ([0-9]+)\ +(.*)$ ]]; then
            code=${BASH_REMATCH[1]} words=${BASH_REMATCH[2]}
            want=$(sed -n "s/^$code|//p" <<<"$statuses_table")
            rows=$((rows + 1))
            if [ -z "$want" ]; then
                statuses_fail "$name: status $code is not in the table"
            elif [ "${words#"$want"}" = "$words" ]; then
                statuses_fail "$name: status $code says '$words', the table '$want'"
            fi
        elif [[ ! $line =~ ^\ {6} ]]; then
            inside=0
        fi
    done <<<"$text"
    [ $rows -gt 0 ] || statuses_fail "$name: no exit status lines in: $text"
}

statuses_check "./run help" "$("$top/run" help 2>&1)"
statuses_cmds=$("$top/run" help 2>&1 | sed -nE 's/^  ([a-z][a-z0-9-]*)( .*)?$/\1/p' | sort -u)
for c in $statuses_cmds; do
    statuses_check "./run $c --help" "$(timeout 60 "$top/run" "$c" --help </dev/null 2>&1)"
done
statuses_check "valdorix-script --help" "$("$native/tools/capture/valdorix-script" --help 2>&1)"
statuses_check "valdorix-host.exe --help" "$(timeout 60 wine "$win32/valdorix-host.exe" --help 2>&1 | tr -d '\r')"
statuses_check "valdorix-check.exe --help" "$(timeout 60 wine "$win32/valdorix-check.exe" --help 2>&1 | tr -d '\r')"

# No page writes the statuses out by hand.
statuses_hand=$(grep -nE '[Ee]xit status(es)?: *[0-9]' "$top/README.md" "$top"/docs/*.md || true)
[ -z "$statuses_hand" ] || statuses_fail "statuses written by hand (take them from the table or a --help): $statuses_hand"

if [ ${#statuses_bad[@]} -gt 0 ]; then
    for line in "${statuses_bad[@]}"; do say "statuses: $line"; done
    die "statuses: ${#statuses_bad[@]} place(s) where the exit statuses differ from tools/common/statuses.h"
fi
say "statuses: README.md, ./run help and the --help of $(wc -w <<<"$statuses_cmds") commands and three programs say the words of tools/common/statuses.h"
