# Sourced by ./run test after the two tiers: README.md and docs/*.md held
# against the tree and against ./run itself.
#  - every ./run command that the pages name (in a `...` span or a command
#    line of an example) is a command of ./run: its usage text lists it and
#    scripts/cmd-NAME.sh defines cmd_NAME, or ./run handles it itself; and
#    README's command table lists every one of those;
#  - every --option shown with such a command is in that command's own
#    usage text (./run CMD --help, which starts nothing);
#  - every path in the tree that the pages name exists: the left column
#    of "Where things are", and each `folder/...` span and link;
#  - the worked example of docs/call-scripts.md plays with the command line
#    shown there and writes the frame it names.
# Every mismatch is listed, then the check fails.

docs_pages=("$top/README.md" "$top"/docs/*.md)
docs_bad=()
docs_fail() { docs_bad+=("$*"); }

# The commands that ./run handles in its own case statement (deps, build,
# test, help) and those of scripts/cmd-NAME.sh.
docs_builtins=$(sed -n '/^case \$cmd in/,/^esac/p' "$top/run" |
    grep -oE '^[-a-z| ]+\)' | tr -d ')' | tr '|' '\n' | tr -d ' ' | grep -E '^[a-z]' | sort -u)
docs_known() {
    grep -qx -- "$1" <<<"$docs_builtins" && return 0
    [ -f "$top/scripts/cmd-$1.sh" ] && grep -q "^cmd_${1//-/_}()" "$top/scripts/cmd-$1.sh"
}
docs_usage=$("$top/run" help 2>&1)
docs_listed=$(sed -nE 's/^  ([a-z][a-z0-9-]*)( .*)?$/\1/p' <<<"$docs_usage" | sort -u)
docs_table=$(grep -oE '^\| `\./run [a-z][a-z0-9-]*' "$top/README.md" | sed 's/.*run //' | sort -u)

# Each command line that the pages show, from "./run" on: `...` spans that
# hold one, and lines of examples that start with one (after VAR=value).
docs_commandlines() {
    local page
    for page in "${docs_pages[@]}"; do
        grep -oE '`[^`]*\./run [a-z][^`]*`' "$page" | tr -d '`' | sed 's/.*\(\.\/run \)/\1/'
        grep -E '^ *([A-Z_]+=[^ ]* )*\./run [a-z]' "$page" | sed 's/.*\(\.\/run \)/\1/'
    done | sort -u
}
docs_lines=$(docs_commandlines)
[ -n "$docs_lines" ] || docs_fail "no ./run command line found in the pages"

docs_cmds=$(sed -E 's/^\.\/run ([a-z][a-z0-9-]*).*/\1/' <<<"$docs_lines" | sort -u)
for c in $docs_cmds; do
    docs_known "$c" || docs_fail "./run $c: no such command (no built-in, no scripts/cmd-$c.sh)"
    [ "$c" = help ] || grep -qx -- "$c" <<<"$docs_listed" ||
        docs_fail "./run $c: the usage text of ./run does not list it"
    grep -qx -- "$c" <<<"$docs_table" || docs_fail "./run $c: README's command table does not list it"
done
# The other way round: every command of ./run is in the table.
for c in $(printf '%s\n' $docs_listed $docs_builtins "$top"/scripts/cmd-*.sh |
    sed -E 's/.*cmd-(.*)\.sh$/\1/' | sort -u); do
    grep -qx -- "$c" <<<"$docs_table" || docs_fail "./run $c: a command of ./run that README's table leaves out"
done

# The options shown with each command, against its usage text.
for c in $docs_cmds; do
    opts=$(grep -E "^\./run $c( |$)" <<<"$docs_lines" | sed -E "s/^\.\/run $c//" |
        grep -oE -- '--[a-z][a-z-]*' | sort -u || true)
    [ -n "$opts" ] || continue
    help=$(timeout 60 "$top/run" "$c" --help </dev/null 2>&1) || true
    case $help in *"== "*) docs_fail "./run $c --help started work: $help" ;; esac
    for o in $opts; do
        grep -qF -- "$o" <<<"$help" || docs_fail "./run $c: the pages show $o, its usage text does not: $help"
    done
done

# Paths: the left column of "Where things are", `folder/...` spans naming a
# top-level folder of the tree (not build/ or out/, which runs make; not
# patterns such as NAME or *), and the targets of links.
docs_where=$(sed -n '/^### Where things are/,/^### /p' "$top/README.md" |
    sed -n '/^```$/,/^```$/p' | grep -oE '^[a-z][^ ]*' || true)
[ -n "$docs_where" ] || docs_fail "README.md: no \"Where things are\" block found"
docs_tops=$(cd "$top" && git ls-files 2>/dev/null | sed -n 's|/.*||p' | sort -u | paste -sd'|')
[ -n "$docs_tops" ] || docs_tops='include|src|tests|tools|scenes|scripts|cmake|docs|fuzz|bench'
for page in "${docs_pages[@]}"; do
    grep -oE '`[^` ]+`' "$page" | tr -d '`' | grep -E "^($docs_tops)/" | grep -vE '[*]|NAME|XXX|\.\.\.' || true
    grep -oE '\]\([^)#]+\)' "$page" | sed -E 's/^\]\(//; s/\)$//' | grep -vE '^[a-z]+:' |
        sed "s|^|$(dirname "${page#"$top"/}")/|; s|^\./||" || true
done >"$build/docs-paths"
for p in $docs_where $(sort -u "$build/docs-paths"); do
    p=${p%%[.,:;]}
    [ -e "$top/$p" ] || docs_fail "$p: named in the pages, not in the tree"
done
rm -f "$build/docs-paths"

# The worked example, played as docs/call-scripts.md says, into a folder of
# this check's own.
docs_example=tools/host/example.vxs
if grep -qF "./run play $docs_example --out out/example" "$top/docs/call-scripts.md"; then
    docs_out=$build/docs-example
    rm -rf "$docs_out"
    docs_played=$(cd "$top" && timeout 120 ./run play "$docs_example" --out "$docs_out" 2>&1) ||
        docs_fail "./run play $docs_example: status $?: $docs_played"
    [ -s "$docs_out/example.png" ] || docs_fail "./run play $docs_example wrote no $docs_out/example.png"
    grep -qF "OpenGL Plugin for Valdorix" <<<"$docs_played" ||
        docs_fail "./run play $docs_example did not print the plug-in's name: $docs_played"
    grep -qF "example.png" <<<"$docs_played" ||
        docs_fail "./run play $docs_example printed no line for its frame: $docs_played"
    grep -qE '^played [0-9]+ lines, 1 frame in ' <<<"$docs_played" ||
        docs_fail "./run play $docs_example printed no summary of one frame: $docs_played"
    rm -rf "$docs_out"
else
    docs_fail "docs/call-scripts.md no longer shows how to play $docs_example"
fi

if [ ${#docs_bad[@]} -gt 0 ]; then
    for line in "${docs_bad[@]}"; do say "docs: $line"; done
    die "docs: ${#docs_bad[@]} place(s) where README.md or docs/ disagree with the tree or ./run"
fi
say "docs: $(wc -w <<<"$docs_cmds") commands, their options and $(wc -w <<<"$docs_where") folders of README.md and docs/ agree with ./run and the tree; the worked example plays"
