#!/usr/bin/env bash
# The archive writer of ./run dist (scripts/release.py zip): the bytes
# depend only on the members' contents, names, order and the time given;
# bad input gets a clear message and leaves an existing archive as it was.
#
#   archive-test.sh TOP
set -uo pipefail
top=$1
release=$top/scripts/release.py
python=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$top/tests/wine/support/statustable.sh"
cd "$work" || exit 1

mkdir in
printf 'first\r\n' >in/one.txt
head -c 5000 /dev/urandom >in/two.dll
epoch=1766548800 # 2025-12-24 04:00:00 UTC

# The same members written twice, with other file times, another umask and
# another time zone, give the same bytes.
$python "$release" zip a.zip $epoch in/one.txt in/two.dll || fail "first archive: status $?"
touch -d '2001-02-03 04:05:06' in/one.txt in/two.dll
(umask 077 && TZ=Pacific/Kiritimati $python "$release" zip b.zip $epoch in/one.txt in/two.dll) ||
    fail "second archive: status $?"
cmp -s a.zip b.zip || fail "two archives of the same members differ"

# What a reader sees: the order given, base names, the time in UTC, DOS
# attributes only, and the contents unchanged.
$python - a.zip <<'EOF' || fail "archive contents"
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
infos = z.infolist()
assert [i.filename for i in infos] == ['one.txt', 'two.dll'], [i.filename for i in infos]
for i in infos:
    assert i.date_time == (2025, 12, 24, 4, 0, 0), i.date_time
    assert i.create_system == 0 and i.external_attr == 0x20, (i.create_system, i.external_attr)
    assert i.compress_type == zipfile.ZIP_DEFLATED
assert z.read('one.txt') == b'first\r\n'
assert z.read('two.dll') == open('in/two.dll', 'rb').read()
assert z.testzip() is None
EOF
# Another order is another archive.
$python "$release" zip c.zip $epoch in/two.dll in/one.txt
cmp -s a.zip c.zip && fail "the member order does not reach the archive"

# Unpacking one member, as ./run dist does to check what it shipped.
$python "$release" unzip a.zip two.dll out.dll && cmp -s out.dll in/two.dll ||
    fail "unzip did not give the member back"

# ---------------------------------------------------------------- bad input
cp a.zip keep.zip
mkdir -p folder.zip
printf 'not a zip' >broken.zip
# arguments | status | what the message says; none may change keep.zip
statustable_unwanted=Traceback
statustable $python "$release" <<EOF
zip keep.zip $epoch in/one.txt in/missing.dll|1|No such file
zip keep.zip $epoch in/one.txt in/one.txt|1|same name
zip keep.zip yesterday in/one.txt|1|not a number
zip nofolder/x.zip $epoch in/one.txt|1|nofolder
zip folder.zip $epoch in/one.txt|1|folder\.zip
unzip broken.zip one.txt out.txt|1|broken\.zip
unzip a.zip absent.txt out.txt|1|absent\.txt
zip keep.zip|1|usage
EOF
cmp -s keep.zip a.zip || fail "a refused command changed keep.zip"
leftover=$(find . -name '*.part')
[ -z "$leftover" ] || fail "partial archives left: $leftover"

[ $failures = 0 ] && echo "archive: same bytes every time, bad input refused"
[ $failures = 0 ]
