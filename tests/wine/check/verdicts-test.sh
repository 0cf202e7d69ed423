#!/usr/bin/env bash
# valdorix-check tells a driver's fault from the plug-in's, on whatever
# driver this run uses.  Each case runs the check in a folder of its own
# with the DLLs beside it:
#
#   plain        the built plug-in on this driver: the known faults it
#                reports are exactly those the Wine tier's reproducers
#                (render_tests direct_gl.*) mark here, and the plug-in holds
#                but where one of them shows
#   alpharef     our opengl32.dll that leaves a negative alpha-test reference
#                unclamped: the known fault, which the plug-in works around
#   blendfactor  our opengl32.dll that weighs GL_ONE_MINUS_SRC_ALPHA by one:
#                a difference of the driver, the same picture both ways
#   faulty       a build of the plug-in whose x_blend weighs the source by
#                one: a difference of the plug-in, the direct picture right
#   crashing     the same build crashing in x_blend: status 3, and a report
#                of what came before, naming where it crashed
#
# and then the answers to bad command lines and inputs, one a line, the
# check's own and those of ./run check.
#
#   verdicts-test.sh TOP WIN32-BUILD OPENGL32-WRAPPER FAULTY-PLUGIN RENDER-TESTS
set -uo pipefail
top=$1
win32=$2
wrapper=$3
faulty=$4
rendertests=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
python=/usr/bin/python3
overrides="opengl32=n,b;${WINEDLLOVERRIDES:-}"

# runcase NAME STATUS [opengl32|faulty] [VX_GLWRAP MODE]
runcase() {
    local name=$1 want=$2 extra=${3:-} mode=${4:-} dir=$work/$1 status=0 args=()
    mkdir -p "$dir"
    cp "$win32/valdorix-check.exe" "$win32/valdorix_opengl.dll" "$dir/"
    case $extra in
    opengl32) cp "$wrapper" "$dir/opengl32.dll" ;;
    faulty) cp "$faulty" "$dir/"; args=(--plugin valdorix_faulty.dll) ;;
    esac
    (cd "$dir" && VX_GLWRAP=$mode VX_FAULTY=$mode WINEDLLOVERRIDES=$overrides \
        wine ./valdorix-check.exe "${args[@]}" --out report) >"$dir/out.log" 2>&1 || status=$?
    tr -d '\r' <"$dir/out.log" >"$dir/out.txt"
    [ "$status" = "$want" ] || { cat "$dir/out.txt"; fail "$name: status $status, not $want"; }
    [ -f "$dir/report/report.json" ] || fail "$name: no report.json"
}

# The Wine tier's known faults on this driver, by their reasons.
wine "$rendertests" --gtest_filter='direct_gl.*' 2>/dev/null | tr -d '\r' |
    sed -n -E 's/^known driver fault: [^:]*: (.*) \(reproducer: .*/\1/p' | sort -u >"$work/tier-faults"

# plain first: on zink a known fault shows through the plug-in (status 1).
plainstatus=0
grep -q "draws the quad's diagonal" "$work/tier-faults" && plainstatus=1
runcase plain $plainstatus
runcase alpharef $plainstatus opengl32 alpharef
runcase blendfactor 1 opengl32 blendfactor
runcase faulty 1 faulty
runcase crashing 3 faulty crash

$python - "$work" <<'PY' || fail "the reports do not say what they should"
import json, os, re, sys
work = sys.argv[1]
def load(name):
    return json.load(open(os.path.join(work, name, 'report', 'report.json'), encoding='utf-8'))
def outcomes(r):
    return {(c['name'], c['path']): c['outcome'] for c in r['checks']}
def present(r):
    return {f['reason'] for f in r['known_faults'] if f['present']}
tier = {l.strip() for l in open(os.path.join(work, 'tier-faults'), encoding='utf-8') if l.strip()}
errors = []
def expect(cond, what):
    if not cond:
        errors.append(what)

plain = load('plain')
expect(present(plain) == tier, 'plain: known faults %s, the Wine tier marks %s' % (present(plain), tier))
for (name, path), o in outcomes(plain).items():
    expect(o in ('holds', 'worked around', 'known fault'), 'plain: %s (%s) is %s' % (name, path, o))
showing = [c for c in plain['checks'] if c['outcome'] == 'known fault']
expect(plain['verdict']['kind'] == ('holds' if not tier else 'known fault'), 'plain verdict ' + plain['verdict']['kind'])
expect(plain['verdict']['status'] == (1 if showing else 0), 'plain status')

def changed(name, want):
    r = load(name)
    got = outcomes(r)
    for key, o in outcomes(plain).items():
        expect(got.get(key) == want.get(key, o), '%s: %s (%s) is %s, not %s' % (name, key[0], key[1], got.get(key), want.get(key, o)))
    return r

alpha = changed('alpharef', {('alpha_test_negative', 'both units'): 'worked around',
                             ('alpha_test_negative', 'single unit'): 'worked around'})
reason = [f['reason'] for f in alpha['known_faults'] if f['id'] == 'unclampedalpharef'][0]
expect(present(alpha) == present(plain) | {reason}, 'alpharef: known faults %s' % present(alpha))
expect('known fault unclampedalpharef' in alpha['verdict']['text'] and 'works around' in alpha['verdict']['text'],
       'alpharef verdict: ' + alpha['verdict']['text'])

blend = {('blend_alpha', p): 'driver' for p in ('both units', 'single unit')}
drv = changed('blendfactor', blend)
expect(drv['verdict']['kind'] == 'unknown difference' and 'please send this folder' in drv['verdict']['text'],
       'blendfactor verdict: ' + drv['verdict']['text'])
plug = changed('faulty', {('blend_alpha', p): 'plugin' for p in ('both units', 'single unit')})
expect('the plug-in differs in blend_alpha' in plug['verdict']['text'], 'faulty verdict: ' + plug['verdict']['text'])

crash = load('crashing')
expect(crash['verdict']['status'] == 3 and crash['verdict']['kind'] == 'unknown difference' and
       re.match(r'a crash \(exception 0xc0000005\) in blend_alpha \(both units\): please send this folder$',
                crash['verdict']['text']), 'crashing verdict: %s' % crash['verdict'])
expect([c['name'] for c in crash['checks']] == ['clear', 'flat_quad', 'vertex_colours', 'depth_test'],
       'crashing: the checks before the crash: %s' % [c['name'] for c in crash['checks']])
expect(os.path.exists(os.path.join(work, 'crashing', 'report', 'report.html')), 'crashing: no report.html')

# The pictures: named in the report and beside it; the driver's fault shows
# alike both ways, the plug-in's only through the plug-in.
def colour(detail):
    m = re.search(r'one reads \((\d+), (\d+), (\d+)\)', detail)
    return tuple(int(v) for v in m.groups()) if m else None
def near(a, b):
    # Within a step of a 5-bit channel: the 16-bit screen rounds so.
    return a is not None and all(abs(x - y) <= 10 for x, y in zip(a, b))
for r, name, side_differs, seen in ((drv, 'blendfactor', False, (204, 224, 230)),
                                    (plug, 'faulty', True, (255, 245, 92))):
    for c in r['checks']:
        if c['name'] != 'blend_alpha':
            continue
        stem = 'blend_alpha-' + c['path'].replace(' ', '-')
        want = [stem + s + '.png' for s in ('-expected', '-plugin', '-plugin-difference', '-direct', '-direct-difference')]
        expect(c['pictures'] == want, '%s: pictures %s' % (name, c['pictures']))
        folder = os.path.join(work, name, 'report')
        files = {p: open(os.path.join(folder, p), 'rb').read() for p in want if os.path.exists(os.path.join(folder, p))}
        expect(len(files) == 5, '%s: picture files missing' % name)
        if len(files) == 5:
            same = files[stem + '-plugin.png'] == files[stem + '-direct.png']
            expect(same != side_differs, '%s: the plug-in and direct pictures are %s' % (name, 'the same' if same else 'different'))
        expect(near(colour(c['plugin']['detail']), seen), '%s: through the plug-in %s' % (name, c['plugin']['detail']))
        expect(c['direct']['holds'] == side_differs, '%s: direct %s' % (name, c['direct']['detail']))
        page = open(os.path.join(folder, 'report.html'), encoding='utf-8').read()
        expect(page.count('data:image/png;base64,') >= 10, '%s: the page lacks its pictures' % name)
for e in errors:
    print('FAIL:', e)
sys.exit(1 if errors else 0)
PY

# Bad command lines and inputs: ARGS|STATUS|what the message says.
. "$top/tests/wine/support/statustable.sh"
cd "$work/plain" || exit 1
printf 'not a DLL' >notadll.dll
mkdir -p afolder.dll taken
statustable_unwanted='known fault [a-z]+:|crashed with exception'
statustable wine ./valdorix-check.exe <<'EOF'
--help|0|usage: valdorix-check \[--plugin PATH\] \[--out FOLDER\]
--bogus|64|unknown argument '--bogus'
--plugin|64|--plugin needs a value
--out|64|--out needs a value
--plugin nosuch.dll|2|no plug-in: .*nosuch.dll
--plugin notadll.dll|2|cannot load .*notadll.dll
--plugin afolder.dll|2|no plug-in: .*afolder.dll
--out taken|2|cannot make the report folder taken: it exists already
EOF
# No OpenGL at all: it says so, and leaves no report folder behind.
cp "$wrapper" opengl32.dll
statustable_unwanted='crashed with exception'
statustable env VX_GLWRAP=nocontext WINEDLLOVERRIDES="$overrides" wine ./valdorix-check.exe <<'EOF'
--out nogl|2|could not open its display on this machine
EOF
[ ! -e nogl ] || fail "a check that could not run left its report folder"
rm -f opengl32.dll
# ./run check refuses a bad command line before it builds or starts anything.
mkdir -p "$work/notempty" && touch "$work/notempty/x"
statustable_unwanted='== |valdorix-check:'
statustable "$top/run" check <<EOF
--driver nosuch|64|unknown driver 'nosuch'
--bogus|64|check: unknown option '--bogus'
--out|64|--out needs a folder
--out $work/notempty|2|--out $work/notempty is not empty
EOF
[ $failures = 0 ] || exit 1
echo "valdorix-check: 5 verdicts and 13 bad inputs as they should be on $(grep -m1 'driver ' "$work/plain/out.txt")"
