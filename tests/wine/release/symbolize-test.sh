#!/usr/bin/env bash
# ./run symbolize against the built, stripped DLLs: an export's address, in
# every form a crash report gives it, comes back as that function in its
# source file, on a line of its body; bad input gets a clear message and a
# failing status, never a wrong answer.
#
#   symbolize-test.sh TOP PLUGIN.dll CAPTURE.dll
set -uo pipefail
top=$1 plugin=$2 capture=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
. "$top/tests/wine/support/statustable.sh"

symbolize() { "$top/run" symbolize "$@" 2>"$work/err"; }

# The address of an export: its ordinal from the interface list, its RVA
# from the DLL's export table; the preferred base from the PE header.
ordinalof() {
    sed -n "s/.*X(\([0-9]*\), $1,.*/\1/p" "$top/include/valdorix_exports.h"
}
rvaof() {
    i686-w64-mingw32-objdump -p "$1" |
        sed -n "s/^\t\[ *[0-9]*\] +base\[ *$(ordinalof "$2")\] \([0-9a-f]*\) Export RVA$/\1/p"
}
imagebase() {
    i686-w64-mingw32-objdump -p "$1" | sed -n 's/^ImageBase\t*\([0-9a-f]*\)$/\1/p'
}

# One answer: "ADDRESS (NAME+0xOFF): FUNCTION at FILE:LINE" with LINE at or
# after the line that starts the function's definition in FILE.
expectline() {
    local what=$1 out=$2 function=$3 file=$4 first=$5 line
    line=$(sed -n "s|.*: $function at $file:\([0-9]*\).*|\1|p" <<<"$out")
    if [ -z "$line" ]; then
        fail "$what: expected $function at $file:N, got '$out' $(cat "$work/err")"
    elif [ "$line" -lt "$first" ]; then
        fail "$what: $function at line $line, before its definition at $first"
    fi
}

# ---------------------------------------------------------------- forms
check_dll() {
    local dll=$1 function=$2 file=$3 first=$4 name rva base out
    name=$(basename "$dll")
    rva=$(rvaof "$dll" "$function")
    base=$(imagebase "$dll")
    [ -n "$rva" ] && [ -n "$base" ] || { fail "$name: no RVA for $function or no image base"; return; }
    local forms=(
        "--dll $dll +0x$rva"
        "--dll $dll $name+0x$rva"
        "--dll $dll 0x$(printf '%x' $((16#$base + 16#$rva)))"
        "--dll $dll --base 0x10000000 0x$(printf '%x' $((0x10000000 + 16#$rva)))"
        "--dll $dll $rva"
    )
    local form
    for form in "${forms[@]}"; do
        # shellcheck disable=SC2086
        out=$(symbolize $form) || { fail "$form: status $? $(cat "$work/err")"; continue; }
        expectline "$name $form" "$out" "$function" "$file" "$first"
    done
}

first=$(grep -n 'XCALL x_open(' "$top/src/display/open.cpp" | head -1 | cut -d: -f1)
last=$(grep -n 'XCALL x_close(' "$top/src/display/open.cpp" | head -1 | cut -d: -f1)
check_dll "$plugin" x_open src/display/open.cpp "$first"
out=$(symbolize --dll "$plugin" "+0x$(rvaof "$plugin" x_open)")
line=$(sed -n 's/.*open\.cpp:\([0-9]*\).*/\1/p' <<<"$out")
[ -n "$line" ] && [ "$line" -lt "$last" ] || fail "x_open's entry maps to '$out', past x_close at $last"
check_dll "$capture" x_open tools/capture/capture.cpp \
    "$(grep -n 'x_open(' "$top/tools/capture/capture.cpp" | grep -v '^.*//' | grep -m1 EXPORT | cut -d: -f1)"

# The default DLL is the build's; the capture is found beside it by name.
# (Only when the DLLs under test are the build's own, as under ./run test.)
if [ "$(dirname "$plugin")" = "${VX_BUILD:-$top/build}/win32" ]; then
    out=$(symbolize "valdorix_capture.dll+0x$(rvaof "$capture" x_open)")
    expectline "default capture" "$out" x_open tools/capture/capture.cpp 1
fi

# A copy in a folder whose name has a space and non-ASCII letters.
odd="$work/dossier d'essai é"
mkdir -p "$odd" && cp "$plugin" "$plugin.debug" "$odd/"
out=$(symbolize --dll "$odd/$(basename "$plugin")" "+0x$(rvaof "$plugin" x_open)") ||
    fail "odd folder: $(cat "$work/err")"
expectline "odd folder" "$out" x_open src/display/open.cpp "$first"

# ---------------------------------------------------------------- bad input
# A DLL without its debug file, and one with a debug file of another build.
mkdir -p "$work/alone" "$work/mixed"
cp "$plugin" "$work/alone/"
cp "$plugin" "$work/mixed/"
cp "$capture.debug" "$work/mixed/$(basename "$plugin").debug"
printf 'not a dll' >"$work/text.dll"

# A DLL cut short inside its headers, and one cut inside its sections.
head -c 300 "$plugin" >"$work/cut-headers.dll"
head -c $(($(stat -c %s "$plugin") / 2)) "$plugin" >"$work/cut-half.dll"
cp "$plugin.debug" "$work/cut-half.dll.debug"

# arguments | status | what the message says (in one line, no traceback)
statustable_unwanted='Traceback'
statustable "$top/run" symbolize <<EOF
--dll $plugin zz|64|is not an address
--dll $plugin 0x123456789|64|is not an address
--dll $plugin +0x|64|is not an address
--dll $plugin 0x7fffffff|2|is not inside
--dll $plugin +0xfffff|2|is not inside
--dll $plugin --base 0x70000000 0x6fffffff|2|is not inside
--dll $plugin --base zz 1|64|--base 'zz' is not a hexadecimal address
--dll $plugin other.dll+0x10|64|but --dll names
nothing.dll+0x10|64|not one of our DLLs
--dll $work/none.dll 0x10|2|no DLL at
--dll $work/text.dll 0x10|2|not a Windows image
--dll $work/cut-headers.dll 0x10|2|^release: [^ ]*cut-headers.dll: truncated image\$
--dll $work/cut-half.dll 0x10|2|^release: [^ ]*cut-half.dll: truncated image\$
--dll $work/alone/$(basename "$plugin") +0x10|2|keep it beside the DLL
--dll $work/mixed/$(basename "$plugin") +0x10|2|does not belong to
--bogus 1|64|unknown option --bogus
--dll|64|--dll needs a file
|64|no address given
--help|0|exit status:
EOF

[ $failures = 0 ] && echo "symbolize: all forms and bad inputs as expected"
[ $failures = 0 ]
