#!/usr/bin/env bash
# ./run reports on the reports of our four setups (tests/wine/check/reports/:
# llvmpipe twice, softpipe, zink, llvmpipe on a 16-bit screen, and the
# plug-in with a deliberate fault beside llvmpipe), plus a truncated, an
# edited and a newer-schema one: one row per driver, two reports of one
# driver merged and their disagreement shown, the skipped ones named with
# the reason, the pictures of the unknown difference on the page; then bad
# input of every kind, one a line.
#
#   reports-test.sh TOP
set -uo pipefail
top=$1
fixture=$top/tests/wine/check/reports
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

status=0
"$top/run" reports --out "$work/all" "$fixture"/llvmpipe-24 "$fixture"/llvmpipe-24-again \
    "$fixture"/softpipe-24 "$fixture"/zink-24/report.json "$fixture"/llvmpipe-16 \
    "$fixture"/plugin-difference "$fixture"/truncated.json "$fixture"/newer-schema.json \
    "$fixture"/edited.json >"$work/all.md" 2>"$work/all.err" || status=$?
[ $status = 2 ] || fail "the fixture set: status $status, not 2 (some skipped)"
cmp -s "$work/all.md" "$work/all/drivers.md" || fail "drivers.md is not what went to stdout"
/usr/bin/python3 - "$work/all/drivers.md" "$work/all.err" "$work/all/reports.html" <<'PY' || fail "the tables do not say what they should"
import sys
md = open(sys.argv[1], encoding='utf-8').read()
err = open(sys.argv[2], encoding='utf-8').read()
page = open(sys.argv[3], encoding='utf-8').read()
rows = [[c.strip() for c in l.strip('|').split(' | ')] for l in md.split('\n')
        if l.startswith('| ') and not l.startswith('| vendor')]
errors = []
def expect(cond, what):
    if not cond:
        errors.append(what)
expect(len(rows) == 4, '%d driver rows, not 4' % len(rows))
by = {(r[1].split(' ')[0], r[3]): r for r in rows}
llvm, llvm16, soft, zink = (by.get(k) for k in (('llvmpipe', '8/8/8/8'), ('llvmpipe', '5/6/5/0'),
                                                ('softpipe', '8/8/8/8'), ('zink', '8/8/8/8')))
expect(None not in (llvm, llvm16, soft, zink), 'rows: %s' % list(by))
if None not in (llvm, llvm16, soft, zink):
    expect(llvm[4] == '3 (2)' and llvm[5] == 'disagree', 'llvmpipe merged: %s' % llvm)
    expect(soft[7] == 'unclampedalpharef' and soft[6] == '25/0', 'softpipe: %s' % soft)
    expect(llvm16[7] == 'unclampedalpharef', '16-bit: %s' % llvm16)
    expect(zink[7] == 'unclampedalpharef, zinkmatrixmode, zinkwireframe' and zink[6] == '23/2', 'zink: %s' % zink)
    for r in rows:
        expect(all(c != '-' for c in r[8:12]), 'ratios missing: %s' % r)
expect('blend_alpha (both units): holds in 2, plugin in 1' in md, 'the disagreement is not shown')
for name, why in (('truncated.json', 'not JSON, cut short'), ('newer-schema.json', 'newer valdorix-check (schema version 2'),
                  ('edited.json', '"ratio" is not a number')):
    expect(any(l.startswith('Skipped: `') and name + '`: ' in l and why in l for l in md.split('\n')),
           'drivers.md does not name %s' % name)
    expect(any(name + ': ' in l and why in l for l in err.split('\n')), 'stderr does not name %s' % name)
expect(page.count('data:image/png;base64,') == 10, 'the page holds %d pictures, not 10' % page.count('data:image/png;base64,'))
for e in errors:
    print('FAIL:', e)
sys.exit(1 if errors else 0)
PY

# Two reports that agree: status 0, one row of two.
"$top/run" reports --out "$work/two" "$fixture"/llvmpipe-24 "$fixture"/llvmpipe-24-again >"$work/two.md" 2>&1 ||
    fail "two good reports: status $?"
grep -q '| 2 (2) | holds | 25/0 | none |' "$work/two/drivers.md" || fail "two agreeing reports: $(cat "$work/two/drivers.md")"

# Bad input: ARGS|STATUS|what the message says.
cd "$work" || exit 1
printf '{}' >empty.json
printf '[1, 2]' >list.json
printf '\x89PNG\r\n\x1a\n\xff\xfe' >picture.json
/usr/bin/python3 -c "print('[' * 100000 + ']' * 100000)" >deep.json
sed 's/"schema_version": 1/"schema_version": "1"/' "$fixture/llvmpipe-24/report.json" >quoted.json
sed 's/"name": "clear", //' "$fixture/llvmpipe-24/report.json" >noname.json
mkdir -p nojson "räpört" full && cp "$fixture/softpipe-24/report.json" "räpört/" && touch full/x
. "$top/tests/wine/support/statustable.sh"
statustable_unwanted='Traceback'
statustable "$top/run" reports <<EOF
|64|no reports given
--bogus|64|unknown option '--bogus'
--out|64|--out needs a folder
--out o1 nosuch.json|2|skipped nosuch.json: cannot be read
--out o2 nojson|2|skipped nojson: cannot be read
--out o3 empty.json|2|not a valdorix-check report
--out o4 list.json|2|not a valdorix-check report
--out o5 picture.json|2|not UTF-8 text
--out o6 deep.json|2|skipped deep.json: not JSON
--out o7 quoted.json|2|"schema_version" is not a whole number
--out o8 noname.json|2|check 1 lacks "name"
--out o9 $fixture/truncated.json|2|not JSON, cut short or edited\?
--out o10 $fixture/newer-schema.json|2|newer valdorix-check \(schema version 2; this reader knows 1\)
--out full räpört|2|--out full is not empty
--out o11 räpört|0|softpipe
EOF
[ $failures = 0 ] || exit 1
echo "reports: the four setups' tables, a merge with its disagreement, and $statustable_cases bad inputs as they should be"
