#!/usr/bin/env bash
# ./run reduce under Wine.  Arguments: the case (difference, crash, usage),
# source tree, win32 build folder, plug-in, the altered build, the crashing
# build, work folder.
#
# difference: scenes/primitives.vxs through the plug-in and the build with
#   x_geometry altered comes down to at most 15 calls, and ./run compare
#   still finds the difference in what was written; the expect line it
#   offers tells the two builds apart, and as the deciding test (status 4
#   through the altered build alone) it brings the scene down as well.
# crash: scenes/combine.vxs through a build that crashes on a vertex sent
#   while unit 1 holds a texture and the colour mode is X_COMB_SHADE comes
#   down to that pattern and nothing else.
# usage: every mistake a user can make is refused with a clear message and
#   leaves the input as it was; --status and --stderr decide; a path with
#   spaces and non-ASCII letters works; a full disk under --out is refused
#   and leaves nothing there; Ctrl-C and SIGTERM leave the best script so
#   far, which still decides, and end with 130 and 143.
set -uo pipefail
what=$1 top=$2 win32=$3 plugin=$4 altered=$5 crashy=$6 work=$7
export VX_BUILD=$(dirname "$win32")
. "$top/tests/wine/support/shelltest.sh"
. "$top/tests/wine/support/statustable.sh"
. "$top/tests/wine/support/fulldisk.sh"
freshwork "$work"

# The lines of a script that reach the plug-in: all but comments, blank
# lines and the size.
calls() { sed -e 's/#.*//' "$1" | awk 'NF && $1 != "size"'; }

# plays LABEL SCRIPT OUTDIR DLL:STATUS...: the script through each build
# ends with that build's status.
plays() {
    local label=$1 script=$2 out=$3 dll status
    shift 3
    for dll in "$@"; do
        wine "$win32/valdorix-host.exe" --plugin "Z:${dll%:*}" --out "Z:$out" "Z:$script" \
            >"$out.log" 2>&1
        status=$?
        [ $status = "${dll#*:}" ] || fail "$label through ${dll%:*}: status $status, not ${dll#*:}: $(cat "$out.log")"
    done
}

case $what in
difference)
    # The pixel to expect where the frames differ only in a line one pixel
    # wide (an outline drawn in one frame alone) on an odd column or row,
    # or in a single pixel: it is on the line, with A's colour there.
    python3 - "$top/tools/reduce/reduce.py" "$work" "$win32/valdorix-host.exe" <<'PY' || fail "the expect pixel of a thin difference"
import os, struct, sys, zlib
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(sys.argv[1]))
import reduce
def png(path, w, h, on):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"".join(b"\xff\x20\x10" if on(x, y) else b"\x00\x00\x00" for x in range(w))
                    for y in range(h))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
bad = 0
# what differs | the pixels it may name
for name, on in (("column 159", lambda x, y: x == 159 and y > 120),
                 ("row 121", lambda x, y: y == 121 and 10 < x < 300),
                 ("pixel 7 9", lambda x, y: (x, y) == (7, 9))):
    a, b = os.path.join(sys.argv[2], "thin-a.png"), os.path.join(sys.argv[2], "thin-b.png")
    png(a, 320, 240, on)
    png(b, 320, 240, lambda x, y: False)
    got = reduce.expect_pixel(reduce.host_pixels(sys.argv[3], a), reduce.host_pixels(sys.argv[3], b), 0)
    if not got or not on(got[0], got[1]) or got[2] != "ff2010":
        print("FAIL: a difference in %s: expect pixel %s" % (name, got))
        bad += 1
sys.exit(bad)
PY
    cp "$top/scenes/primitives.vxs" "$work/"
    out=$("$top/run" reduce "$work/primitives.vxs" --plugin "$plugin" --plugin "$altered" \
        --seconds 60 2>&1 | tr -d '\r')
    status=$?
    echo "$out" | grep -E "candidates tried.* in [0-9.]+ s"
    [ $status = 0 ] || fail "status $status"
    min=$work/primitives.min.vxs
    [ -s "$min" ] || fail "no reduced script beside the input"
    n=$(calls "$min" | wc -l)
    [ "$n" -ge 1 ] && [ "$n" -le 15 ] || fail "$n calls left, not 1 to 15"
    calls "$min" | grep -q "^x_geometry" || fail "the reduced script lost x_geometry, which is what differs"
    cmp -s "$top/scenes/primitives.vxs" "$work/primitives.vxs" || fail "the input was changed"
    for side in a b diff; do
        [ -s "$work/primitives.min-$side.png" ] || fail "no primitives.min-$side.png"
    done
    echo "$out" | grep -q "^to add it as a regression test: " || fail "no line on adding it as a test"
    # The expect line it offers holds for A's frame and fails for B's.
    expect=$(echo "$out" | sed -nE "s/^to add it .* add the line 'expect ([0-9]+ [0-9]+ [0-9a-f]{6})'.*/\1/p")
    if [ -n "$expect" ]; then
        python3 - "$top/tools/reduce/reduce.py" "$work/primitives.min-a.png" "$work/primitives.min-b.png" $expect "$win32/valdorix-host.exe" <<'PY' ||
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(sys.argv[1]))
import reduce
x, y, colour = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
a, b = (reduce.host_pixels(sys.argv[7], p)[2][y][3 * x:3 * x + 3].hex() for p in sys.argv[2:4])
sys.exit(0 if a == colour and b != colour else "A has %s, B has %s at %d %d, expected %s" % (a, b, x, y, colour))
PY
            fail "the offered expect line does not tell A from B"
        # With that line the script checks itself: it holds through the
        # plug-in, and the altered build ends with status 4.
        capture=$(echo "$out" | sed -nE "s/^to add it .* after its line '(capture [^']+)'.*/\1/p")
        sed "/^$capture\$/a expect $expect" "$min" >"$work/checked.vxs"
        grep -q "^expect $expect$" "$work/checked.vxs" || fail "no line '$capture' to put the expect line after"
        plays "the script with its expect line" "$work/checked.vxs" "$work/checked" \
            "$plugin:0" "$altered:4"
    else
        fail "no expect line offered for the differing read-back"
    fi
    expect=
    # A failing expect line as the deciding test: the whole scene with that
    # line, failing through the altered build while it holds through the
    # plug-in, comes down to a few calls that keep the wireframe and it.
    # The pixel to expect is taken from the whole scene's frames, as the
    # reducer takes it from the reduced one's.
    "$top/run" compare "$top/scenes/primitives.vxs" --plugin "$plugin" --plugin "$altered" --out "$work/whole" \
        >/dev/null 2>&1
    expect=$(python3 - "$top/tools/reduce/reduce.py" "$work/whole/a/wireframe.png" "$work/whole/b/wireframe.png" "$win32/valdorix-host.exe" <<'PY'
import os, sys
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(sys.argv[1]))
import reduce
print("%d %d %s" % reduce.expect_pixel(*[reduce.host_pixels(sys.argv[4], p) for p in sys.argv[2:4]], 0))
PY
)
    if [ -n "$expect" ]; then
        sed "/^capture wireframe /a expect $expect" "$top/scenes/primitives.vxs" >"$work/expecting.vxs"
        eout=$("$top/run" reduce "$work/expecting.vxs" --plugin "$plugin" --plugin "$altered" --status 4 \
            --seconds 60 2>&1 | tr -d '\r')
        status=$?
        echo "$eout" | grep -E "candidates tried.* in [0-9.]+ s"
        [ $status = 0 ] || fail "reduce by the expect line: status $status: $eout"
        echo "$eout" | grep -q "deciding test: the host ends with status 4 through B, and with status 0 through A" ||
            fail "the expect line did not decide: $eout"
        n=$(calls "$work/expecting.min.vxs" | wc -l)
        [ "$n" -le 15 ] || fail "reduce by the expect line: $n calls left"
        for line in "^expect $expect$" "^x_geometry"; do
            calls "$work/expecting.min.vxs" | grep -q "$line" || fail "reduce by the expect line lost $line"
        done
    fi
    cmpout=$("$top/run" compare "$min" --plugin "$plugin" --plugin "$altered" --out "$work/compare" 2>&1 | tr -d '\r')
    status=$?
    [ $status = 1 ] || fail "./run compare of the reduced script: status $status, not 1"
    echo "$cmpout" | grep -q "BEYOND TOLERANCE" || fail "./run compare shows no frame beyond tolerance"
    same=$("$top/run" compare "$min" --plugin "$plugin" --plugin "$plugin" --out "$work/same" 2>&1)
    [ $? = 0 ] || fail "the reduced script differs between the plug-in and itself: $same"
    [ $failures = 0 ] || printf '%s\n' "--- reduce" "$out" "--- script" "$(cat "$min")" "--- compare" "$cmpout"
    ;;
crash)
    cp "$top/scenes/combine.vxs" "$work/"
    out=$("$top/run" reduce "$work/combine.vxs" --plugin "$crashy" --seconds 60 2>&1 | tr -d '\r')
    status=$?
    echo "$out" | grep -E "candidates tried.* in [0-9.]+ s"
    [ $status = 0 ] || fail "status $status"
    min=$work/combine.min.vxs
    [ -s "$min" ] || fail "no reduced script beside the input"
    # The pattern and nothing but it: the texture for unit 1, its binding,
    # the colour mode and one vertex in a batch.
    shape=$(calls "$min" | awk '{print $1}' | tr '\n' ' ')
    [ "$shape" = "texture x_texture2 x_procombine x_begin x_vx x_end " ] ||
        fail "the reduced script is not the crashing pattern: $shape"
    tex=$(calls "$min" | awk '$1 == "texture" {print $2}')
    calls "$min" | grep -Eq "^x_texture2 [^ ]+ $tex$" || fail "unit 1 is not given the texture"
    calls "$min" | grep -Eq "^x_procombine (X_COMB_SHADE|0x1302|4866) " || fail "the colour mode is not X_COMB_SHADE"
    cmp -s "$top/scenes/combine.vxs" "$work/combine.vxs" || fail "the input was changed"
    # It crashes the one build and plays through the plug-in itself.
    plays "the reduced script" "$min" "$work/play" "$crashy:3" "$plugin:0"
    [ $failures = 0 ] || printf '%s\n' "--- reduce" "$out" "--- script" "$(cat "$min")"
    ;;
usage)
    scene=$work/scene.vxs
    cp "$top/scenes/primitives.vxs" "$scene"
    mkdir -p "$work/folder" "$work/empty"
    printf 'size 64 64\nx_bogus 1\n' >"$work/bad.vxs"
    printf 'size 64 64\nx_clear 1 1 0 0 0\nx_finish\n' >"$work/fine.vxs"
    printf 'VXC\0\1\2\3' >"$work/binary.vxc"
    # A full disk under --out, where the machine lets the test make one.
    full=
    fulldisk "$work/full" && full=$work/full
    # args | status | what the message says
    cases=(
        "|64|usage: ./run reduce"
        "$scene|64|usage: ./run reduce"
        "$scene --plugin $plugin --plugin $altered --plugin $plugin|64|at most two --plugin"
        "$work/none.vxs --plugin $plugin|64|no script .*none.vxs"
        "$scene --plugin $work/none.dll|64|no plug-in .*none.dll"
        "$scene --plugin $plugin --plugin $altered --tolerance 300|64|--tolerance needs a whole number from 0 to 255"
        "$scene --plugin $plugin --plugin $altered --seconds 0|64|--seconds needs a whole number"
        "$scene --plugin $plugin --plugin $altered --seconds ten|64|--seconds needs a whole number"
        "$scene --plugin $plugin --plugin $altered --jobs|64|--jobs needs a value"
        "$scene --plugin $plugin --plugin $altered --out $work/folder|64|is a folder; name a file"
        "$scene --plugin $plugin --plugin $altered --out $scene|64|--out names the input"
        "$scene --plugin $plugin --plugin $altered --out $work/no/such.vxs|64|no folder"
        "$scene --plugin $plugin --plugin $altered --fast|64|unknown option --fast"
        "$scene $scene --plugin $plugin|64|one script at a time"
        "$scene --plugin $plugin --plugin $altered --status 4 --tolerance 3|64|--tolerance compares the frames of two plug-ins"
        "$scene --plugin $plugin --stderr (|64|not a regular expression"
        "$scene --plugin $plugin --tolerance 3|64|--tolerance compares the frames of two plug-ins"
        "$work/empty --plugin $plugin|64|no call scripts"
        "$work/binary.vxc --plugin $plugin|2|not a script or capture that the host reads"
        "$scene --plugin $plugin --plugin $plugin|1|the input does not show it: identical frames"
        "$work/bad.vxs --plugin $plugin|2|bad.vxs:2: unknown function 'x_bogus'"
        "$work/bad.vxs --plugin $plugin --plugin $altered|2|is not a script that plays"
        "--help|0|130 stopped by Ctrl-C or SIGINT \(the best script so far is at FILE\)"
        "$work/fine.vxs --plugin $plugin|1|status 0: nothing to reduce"
        "${full:+$scene --plugin $plugin --plugin $altered --out $full/scene.min.vxs --seconds 30|1|cannot write $full/scene.min.vxs: No space left on device}"
    )
    statustable "$top/run" reduce < <(printf '%s\n' "${cases[@]}")
    cmp -s "$top/scenes/primitives.vxs" "$scene" || fail "an input was changed"
    [ -z "$full" ] || [ -z "$(ls -A "$full" | grep -v '^\.filler$')" ] ||
        fail "a full disk: left behind: $(ls -A "$full")"
    ls "$work"/*.min.vxs >/dev/null 2>&1 && fail "a refused run wrote $(ls "$work"/*.min.vxs)"

    # The status and a line on stderr as the deciding test (the way a failed
    # expect line or a script error is reported): only the line at fault
    # is left.
    printf 'size 64 64\nx_clear 1 1 0 0 0\nx_viewport 0 0 64 64\nx_bogus 1 2\nx_finish\n' >"$work/error.vxs"
    got=$("$top/run" reduce "$work/error.vxs" --plugin "$plugin" --status 2 --stderr "x_bogus" \
        --seconds 30 2>&1 | tr -d '\r')
    [ $? = 0 ] || fail "reduce with --status 2 --stderr: $got"
    [ "$(calls "$work/error.min.vxs" 2>/dev/null)" = "x_bogus 1 2" ] ||
        fail "reduce with --status 2 --stderr left: $(cat "$work/error.min.vxs" 2>/dev/null)"

    # A folder with spaces and non-ASCII letters, a capture folder as input.
    odd="$work/bug report über"
    mkdir -p "$odd"
    # Its texture a PNG file beside it, which has to reach the candidates.
    python3 -c 'import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
rows = b"".join(b"\0" + b"\xff\x80\x00\xff" * 8 for _ in range(8))
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 8, 8, 8, 6, 0, 0, 0))
                        + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))' >"$odd/tile.png"
    printf '# valdorix capture\nsize 64 64\nx_clear 1 1 0 0 0\ntexture t1 = x_createtexture 0 8 8\nx_loadtexturelevel t1 0 tile.png\nx_texture2 0 t1\nx_procombine X_COMB_SHADE X_COMB_SHADE\nx_begin X_TRIS\nx_vx 1 2 3 0 1 1 1 1 0 0 0 0 0 0\nx_vx 1 2 3 0 1 1 1 1 0 0 0 0 0 0\nx_end\nx_finish\n' >"$odd/capture.vxs"
    got=$("$top/run" reduce "$odd" --plugin "$crashy" --seconds 30 2>&1 | tr -d '\r')
    [ $? = 0 ] || fail "a capture folder with spaces and umlauts: $got"
    [ -s "$odd/capture.min.vxs" ] || fail "no capture.min.vxs in $odd: $got"

    # Stopped: the best script so far is on disk and still shows the
    # difference, the status names the signal.  Ctrl-C reaches ./run and
    # everything it started; SIGTERM the reducer alone, as kill PID does.
    # Each once it is below 100 lines, so that what is left is a reduction.
    # what is stopped | signal | status
    while read -r who sig want; do
        name=$sig-$who
        cp "$scene" "$work/$name.vxs"
        case $who in
        run) setsid "$top/run" reduce "$work/$name.vxs" --plugin "$plugin" --plugin "$altered" \
            --seconds 120 >"$work/$name.log" 2>&1 & ;;
        reducer) setsid python3 "$top/tools/reduce/reduce.py" --host "$win32/valdorix-host.exe" \
            --framediff "$win32/valdorix-framediff.exe" "$work/$name.vxs" --plugin "$plugin" \
            --plugin "$altered" --seconds 120 >"$work/$name.log" 2>&1 & ;;
        esac
        pid=$!
        for _ in $(seq 1 450); do
            grep -Eq "^reduce: [0-9]{1,2} lines, .* candidates tried" "$work/$name.log" && break
            sleep 0.2
        done
        case $who in run) kill -"$sig" -- -"$pid" ;; reducer) kill -"$sig" "$pid" ;; esac
        wait "$pid"
        status=$?
        [ $status = "$want" ] || fail "$name: status $status, not $want: $(cat "$work/$name.log")"
        grep -q "interrupted: the best so far" "$work/$name.log" || fail "$name: no word of it: $(cat "$work/$name.log")"
        min=$work/$name.min.vxs
        n=$(calls "$min" 2>/dev/null | wc -l)
        [ "$n" -ge 1 ] && [ "$n" -lt 100 ] || fail "$name: the script left has $n calls, not the best so far"
        ! ls "$work"/*.tmp >/dev/null 2>&1 || fail "$name: a temporary file was left: $(ls "$work"/*.tmp)"
        if [ -s "$min" ]; then
            "$top/run" compare "$min" --plugin "$plugin" --plugin "$altered" --out "$work/$name-compare" >/dev/null 2>&1
            [ $? = 1 ] || fail "$name: the script left shows no difference"
        else
            fail "$name: no script left"
        fi
        cmp -s "$top/scenes/primitives.vxs" "$work/$name.vxs" || fail "$name: the input was changed"
    done <<'EOF'
run INT 130
reducer TERM 143
EOF
    ;;
*) fail "no case $what" ;;
esac

[ $failures = 0 ] || exit 1
echo "reduce $what: passed"
