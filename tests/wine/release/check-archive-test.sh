#!/usr/bin/env bash
# valdorix-check as a user meets it: the release archive (written as
# ./run dist writes it) unpacked into a new folder, run from there with the
# DLL beside it, in a Wine prefix of its own made for this test.  On
# llvmpipe it ends with status 0 and a report that names the renderer and
# holds the measured ratios (on the matrix's other setups, the status its
# verdict gives, and no difference we do not know); a second run beside the
# first makes a report folder of its own.
#
#   check-archive-test.sh TOP WIN32-BUILD-FOLDER
set -uo pipefail
top=$1
win32=$2
work=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
say() { printf '%s\n' "$*" >&2; }
die() { echo "FAIL: $*"; exit 1; }
export WINEPREFIX=$work/prefix WINEDEBUG=-all WINEARCH=win32
trap 'wineserver -k >/dev/null 2>&1; rm -rf "$work"' EXIT
# shellcheck source=../../../scripts/cmd-dist.sh
. "$top/scripts/cmd-dist.sh"

mkdir -p "$work/stage/archive" "$work/stage/symbols"
version=$(dist_version) || die "no version"
dist_write "$work/stage" "$work/release.zip" "$version" 315532800
# A folder a user might choose: a space and a letter outside ASCII.
folder="$work/Valdorix prüfen"
/usr/bin/python3 - "$work/release.zip" "$folder" <<'PY' || die "cannot unpack the archive"
import sys, zipfile
zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])
PY
[ -f "$folder/valdorix-check.exe" ] || die "the archive holds no valdorix-check.exe"
(cd "$folder" && sha256sum --quiet -c SHA256SUMS) || fail "the unpacked members do not match SHA256SUMS"

wineboot -i >/dev/null 2>&1 || die "wineboot of a fresh prefix failed"
cd "$folder" || exit 1
# On llvmpipe with 8 bits a channel everything holds (status 0); on the
# other setups of ./run matrix the known faults there decide the status,
# which the report's verdict gives.
reference=0
[ "${VX_DRIVER:-llvmpipe}" = llvmpipe ] && [ "${VX_SCREEN_DEPTH:-24}" = 24 ] && reference=1
wine ./valdorix-check.exe >"$work/first.out" 2>&1
status=$?
wine ./valdorix-check.exe >"$work/second.out" 2>&1
second=$?
[ $second = $status ] || fail "the second run ended with status $second, the first with $status"
mapfile -t reports < <(ls -d "$folder"/valdorix-check-*/ 2>/dev/null)
[ ${#reports[@]} = 2 ] || fail "two runs made ${#reports[@]} report folders, not 2"
/usr/bin/python3 - "${reports[0]}report.json" "$work" "$status" "$reference" "${VX_DRIVER:-llvmpipe}" <<'PY' ||
import json, sys
r = json.load(open(sys.argv[1], encoding='utf-8'))
status, reference, driver = int(sys.argv[3]), sys.argv[4] == '1', sys.argv[5]
assert r['schema'] == 'valdorix-check-report' and r['schema_version'] == 1, r['schema']
assert r['verdict']['status'] == status, (r['verdict'], status)
if reference:
    assert status == 0 and r['verdict']['kind'] == 'holds', r['verdict']
else:
    assert r['verdict']['kind'] != 'unknown difference', r['verdict']
assert r['driver']['renderer'].startswith(driver), r['driver']['renderer']
assert r['plugin']['file'] == 'valdorix_opengl.dll'
names = [m['name'] for m in r['measures']]
assert names == ['per vertex, both units', 'per vertex, single unit',
                 'upload of a 256 by 256 level', 'read-back of the surface'], names
for m in r['measures']:
    assert m['plugin'] > 0 and m['direct'] > 0 and m['ratio'] > 0, m
paths = {c['path'] for c in r['checks']}
assert paths == {'both units', 'single unit'}, paths
if reference:
    assert all(c['outcome'] == 'holds' for c in r['checks']), [c for c in r['checks'] if c['outcome'] != 'holds']
# What a user may post in public: no path, user or host name.
text = open(sys.argv[1], encoding='utf-8').read() + open(sys.argv[1].replace('.json', '.html'), encoding='utf-8').read()
import getpass, re, socket
for private in (sys.argv[2], 'prüfen', getpass.getuser(), socket.gethostname(), 'Z:\\', 'C:\\'):
    assert not re.search(r'(?<![A-Za-z0-9])' + re.escape(private) + r'(?![A-Za-z0-9])', text), \
        'the report holds ' + private
PY
    { cat "$work/first.out"; fail "the report does not hold what it should"; }
[ $failures = 0 ] || exit 1
echo "the check from the archive: status $status on $(grep -a -m1 'driver ' "$work/first.out" | tr -d '\r')"
