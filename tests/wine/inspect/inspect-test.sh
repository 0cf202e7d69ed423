#!/usr/bin/env bash
# ./run inspect under Wine, its page in headless chromium (browser.py).
# Arguments: the case (page, stories, work, state, large, usage, scale), source tree, win32 build folder,
# plug-in, the build whose third batch is magenta, scene, work folder.
#
# page: the scene through the faulty build: stepping shows, after each
#   batch, exactly the host's own read-back there (capture lines of the
#   scene), the state and calls of a batch, and the pixel history names the
#   batches that the scene draws at each pixel; through both builds the
#   first frame and batch that differ are marked.
# stories: a build that crashes, through one build and two; the example's
#   textures; batches rejected by the depth and alpha tests, and links to
#   a frame, batch, pixel and zoom; a texture uploaded again.
# work: the scene's vertex tables; the call scripts the page copies out
#   play and draw what it shows; A - B of two builds is lit where they
#   differ; a zoomed frame still picks the pixel clicked; a search finds
#   calls; depth that the page gets as PNG pictures (sloped.vxs) reads as
#   the host read it back.
# large, scale: a frame of 2000 (20,000) batches at 640x480: written with progress lines,
#   loaded, stepped with the slider and the keys, equal to the host's
#   read-backs half way and at the end; its size and write time printed.
#   A crash leaves a page of what was read back before it.
#   The example's texture is listed with its levels and texels, and the
#   state of its batch names it.
# state: inspecting changes nothing that the plug-in draws.
# parts: a frame read back by two plays at once, each a share of its
#   batches, tells what one play would: textures uploaded again, the state
#   across the seam, the final frame.
# usage: what a user can get wrong, in a table; nothing of theirs deleted;
#   a capture in place of a script; the strip of a long script, at the frame
#   shown and naming it.
what=$1 top=$2 win32=$3 plugin=$4 faulty=$5 scene=$6 work=$7
. "$top/tests/wine/support/shelltest.sh"
export VX_BUILD=$(dirname "$win32")
freshwork "$work"
browser() { /usr/bin/python3 "$top/tests/wine/inspect/browser.py" "$@"; }

# same EXPORTS HOSTFRAMES: the page's frames are the host's, pixel for pixel.
same() {
    local out
    out=$(wine "$win32/valdorix-framediff.exe" "Z:$1" "Z:$2" 2>&1 | tr -d '\r')
    [ $? = 0 ] || fail "the page's frames against the host's read-backs: $out"
    grep -q "^$3 frames, 0 differing" <<<"$out" || fail "not $3 frames compared: $out"
}

# A 16-bit screen's surface has no alpha bits.
hasalpha=yes
[ "${VX_SCREEN_DEPTH:-24}" != 16 ] || hasalpha=no

case $what in
page)
    "$top/run" inspect "$scene" --plugin "$faulty" --out "$work/one" >"$work/one.out" 2>&1 ||
        fail "one build: status $?: $(cat "$work/one.out")"
    grep -q "^inspect: the page is $work/one/index.html$" "$work/one.out" || fail "one build: $(cat "$work/one.out")"
    # Nothing is fetched: no address outside the folder.
    ! grep -qE '(https?|ftp)://' "$work/one/index.html" "$work/one/data.js" || fail "the page names an address"
    mkdir -p "$work/one-page"
    browser single "$work/one/index.html" "$work/one-page" "$scene" $hasalpha || fail "the page of one build"
    same "$work/one-page" "$work/one/host" 5

    "$top/run" inspect "$scene" --plugin "$plugin" --plugin "$faulty" --out "$work/two" >"$work/two.out" 2>&1 ||
        fail "two builds: status $?: $(cat "$work/two.out")"
    grep -q "^inspect: the first frame that differs is 2$" "$work/two.out" ||
        fail "two builds, the frame that differs: $(cat "$work/two.out")"
    browser two "$work/two/index.html" || fail "the page of two builds"
    # At 1400x900 the frame, the batch and a clicked pixel's history are in
    # view at once: one build of 80x60 (drawn large), two of 640x480.
    browser layout "$work/one/index.html" 30,30 || fail "the layout of one build"
    sed 's/^size 80 60$/size 640 480/; s/^x_viewport 0 0 80 60$/x_viewport 0 0 640 480/' "$scene" >"$work/wide.vxs"
    "$top/run" inspect "$work/wide.vxs" --plugin "$plugin" --plugin "$faulty" --out "$work/wide" >"$work/wide.out" 2>&1 ||
        fail "two builds at 640x480: status $?: $(cat "$work/wide.out")"
    browser layout "$work/wide/index.html" 320,240 || fail "the layout of two builds at 640x480"

    # A build that differs in state alone, and one in alpha alone: both are
    # differences.
    VX_THIRDBATCH_FAULT=state "$top/run" inspect "$scene" --plugin "$plugin" --plugin "$faulty" --out "$work/state" \
        >"$work/state.out" 2>&1 || fail "state only: status $?: $(cat "$work/state.out")"
    grep -q "^inspect: the first frame that differs is 2$" "$work/state.out" &&
        grep -q "^inspect: frame 2 draws the same pixels with other state$" "$work/state.out" ||
        fail "state only, the command's summary: $(cat "$work/state.out")"
    browser stateonly "$work/state/index.html" || fail "the page of a difference in state alone"
    VX_THIRDBATCH_FAULT=alpha "$top/run" inspect "$scene" --plugin "$plugin" --plugin "$faulty" --out "$work/alpha" \
        >"$work/alpha.out" 2>&1 || fail "alpha only: status $?: $(cat "$work/alpha.out")"
    [ $hasalpha = no ] || grep -q "^inspect: the first frame that differs is 2$" "$work/alpha.out" ||
        fail "alpha only, the command's summary: $(cat "$work/alpha.out")"
    browser alphaonly "$work/alpha/index.html" $hasalpha || fail "the page of a difference in alpha alone"

    # Through the build alone, the offset it sets behind the plug-in's back
    # is a row whose value is not what the calls that made it give.
    VX_THIRDBATCH_FAULT=state "$top/run" inspect "$scene" --plugin "$faulty" --out "$work/behind" \
        >"$work/behind.out" 2>&1 || fail "state behind the plug-in's back: status $?: $(cat "$work/behind.out")"
    browser disagrees "$work/behind/index.html" || fail "the page of state set behind the plug-in's back"

    # State rows name the calls that made their values: a reset by x_open,
    # a call that wrote fewer parts than another of its export, per unit.
    "$top/run" inspect "$top/tests/wine/inspect/setby.vxs" --frames 1..4 --out "$work/setby" >"$work/setby.out" 2>&1 ||
        fail "setby.vxs: status $?: $(cat "$work/setby.out")"
    browser setby "$work/setby/index.html" "$top/tests/wine/inspect/setby.vxs" || fail "the calls behind setby.vxs's state"
    # The texts of calls that no part comes from any more are dropped now
    # and then; a call that still makes one keeps its text through 6000
    # others.
    {
        echo "size 40 30"; echo "x_blend X_BLEND_ONE X_BLEND_ONE"
        for i in $(seq 6000); do echo "x_dither X_ENABLE"; done
        echo "x_begin X_TRIS"; echo "x_vx -1 -1 2 0 1 1 1 1 0 0 0 0 0 0"; echo "x_vx 1 -1 2 0 1 1 1 1 0 0 0 0 0 0"
        echo "x_vx 1 1 2 0 1 1 1 1 0 0 0 0 0 0"; echo "x_end"; echo "x_finish"
    } >"$work/many.vxs"
    "$top/run" inspect "$work/many.vxs" --out "$work/many" >"$work/many.out" 2>&1 ||
        fail "many.vxs: status $?: $(cat "$work/many.out")"
    browser madeby "$work/many/index.html" "blend factors" "line 2: x_blend X_BLEND_ONE X_BLEND_ONE" ||
        fail "a call's text kept through 6000 others"

    ;;

stories)
    # The fourth batch's first vertex crashes the faulty build: the page
    # still comes, with the three batches before, and the status is 3.
    awk '/^x_vx -2   -2   2  0  1 1 0 1/ { sub(/  0  1 1 0 1/, "  -1  1 1 0 1") } { print }' "$scene" >"$work/crash.vxs"
    grep -q -- "-1  1 1 0 1" "$work/crash.vxs" || fail "no crashing vertex in crash.vxs"
    "$top/run" inspect "$work/crash.vxs" --plugin "$faulty" --out "$work/crash" >"$work/crash.out" 2>&1
    status=$?
    [ $status = 3 ] || fail "a crash: status $status, not 3: $(cat "$work/crash.out")"
    grep -q "^inspect: the page is $work/crash/index.html$" "$work/crash.out" || fail "a crash: $(cat "$work/crash.out")"
    line=$(grep -n -- "-1  1 1 0 1" "$work/crash.vxs" | head -1 | cut -d: -f1)
    browser crash "$work/crash/index.html" "$line" || fail "the page of a crash"
    # Through both builds the first frame that differs is the one B crashed in.
    "$top/run" inspect "$work/crash.vxs" --plugin "$plugin" --plugin "$faulty" --out "$work/crash2" \
        >"$work/crash2.out" 2>&1
    status=$?
    [ $status = 3 ] && grep -q "^inspect: the first frame that differs is 2$" "$work/crash2.out" ||
        fail "a crash through two builds: status $status: $(cat "$work/crash2.out")"
    browser crash2 "$work/crash2/index.html" "$line" || fail "the page of a crash through two builds"

    "$top/run" inspect "$top/tools/host/example.vxs" --out "$work/example" >"$work/example.out" 2>&1 ||
        fail "the example: status $?: $(cat "$work/example.out")"
    browser textures "$work/example/index.html" || fail "the page of the example"

    # Batches rejected by the depth test, by the alpha test, one that
    # changes alpha alone, one that blending leaves equal.
    "$top/run" inspect "$top/tests/wine/inspect/rejected.vxs" --out "$work/rejected" >"$work/rejected.out" 2>&1 ||
        fail "rejected.vxs: status $?: $(cat "$work/rejected.out")"
    browser rejected "$work/rejected/index.html" $hasalpha || fail "the pixel history of rejected.vxs"
    browser link "$work/rejected/index.html" || fail "a link to a frame, batch, pixel and zoom"

    # One texture uploaded red, green, blue in frames 1 to 3, and yellow
    # before frame 3's second batch; frames 2..3 read back.
    {
        echo "size 40 30"; echo "x_viewport 0 0 40 30"; echo "x_projmatrix 0"; echo "x_projection 90 1 100"
        echo "texture t = x_createtexture 0 8 8"
        for f in 1 2 3; do
            echo "x_clear 1 1 0 0 0"
            echo "x_loadtexturelevel t 0 solid:$(sed -n "${f}p" <<<$'ff0000ff\n00ff00ff\n0000ffff')"
            for b in 1 2; do
                [ $f = 3 ] && [ $b = 2 ] && echo "x_loadtexturelevel t 0 solid:ffff00ff"
                [ $b = 1 ] || [ $f = 3 ] || continue
                echo "x_texture t"; echo "x_begin X_QUADS"
                echo "x_vx -1 -1 2 0 1 1 1 1 0 0 0 0 0 0"; echo "x_vx 1 -1 2 0 1 1 1 1 1 0 0 0 0 0"
                echo "x_vx 1 1 2 0 1 1 1 1 1 1 0 0 0 0"; echo "x_vx -1 1 2 0 1 1 1 1 0 1 0 0 0 0"
                echo "x_end"
            done
            echo "x_finish"
        done
    } >"$work/retexture.vxs"
    "$top/run" inspect "$work/retexture.vxs" --frames 2..3 --out "$work/retexture" >"$work/retexture.out" 2>&1 ||
        fail "a texture uploaded again: status $?: $(cat "$work/retexture.out")"
    browser retexture "$work/retexture/index.html" || fail "the page of a texture uploaded again"
    ;;

work)
    # The parts of the page a user works in: the batch's vertices, the call
    # scripts it copies out (played here), A - B of two builds, the zoom, a
    # search among the calls.
    "$top/run" inspect "$scene" --plugin "$faulty" --out "$work/one" >"$work/one.out" 2>&1 ||
        fail "one build: status $?: $(cat "$work/one.out")"
    browser vertices "$work/one/index.html" "$scene" || fail "the vertex tables of the scene"
    # The call scripts the page copies out play: the frame up to each batch
    # draws what the page shows after it, and each batch's calls alone play.
    mkdir -p "$work/copy/played"
    browser copy "$work/one/index.html" "$work/copy" || fail "the call scripts the page copies out"
    for k in 0 1 2 3 4; do
        "$top/run" play "$work/copy/upto-$k.vxs" --plugin "$faulty" --out "$work/copy/upto-$k" \
            >"$work/copy/upto-$k.log" 2>&1 </dev/null ||
            fail "the frame up to batch $k as the page copies it: status $?: $(cat "$work/copy/upto-$k.log")"
        cp -- "$work/copy/upto-$k/frame2-batch$k.png" "$work/copy/played/" || fail "no frame from upto-$k.vxs"
    done
    same "$work/copy/shown" "$work/copy/played" 5
    for k in 1 2 3 4; do
        "$top/run" play "$work/copy/alone-$k.vxs" --plugin "$faulty" --out "$work/copy/alone-$k" \
            >"$work/copy/alone-$k.log" 2>&1 </dev/null && [ -f "$work/copy/alone-$k/batch$k.png" ] ||
            fail "batch $k's calls as the page copies them: $(cat "$work/copy/alone-$k.log")"
    done
    "$top/run" inspect "$scene" --plugin "$plugin" --plugin "$faulty" --out "$work/two" >"$work/two.out" 2>&1 ||
        fail "two builds: status $?: $(cat "$work/two.out")"
    browser heatmap "$work/two/index.html" || fail "A - B of two builds"
    sed 's/^size 80 60$/size 640 480/; s/^x_viewport 0 0 80 60$/x_viewport 0 0 640 480/' "$scene" >"$work/wide.vxs"
    "$top/run" inspect "$work/wide.vxs" --plugin "$plugin" --plugin "$faulty" --out "$work/wide" >"$work/wide.out" 2>&1 ||
        fail "two builds at 640x480: status $?: $(cat "$work/wide.out")"
    browser zoom "$work/wide/index.html" || fail "two builds at 640x480 zoomed"
    "$top/run" inspect "$top/tests/wine/inspect/rejected.vxs" --out "$work/rejected" >"$work/rejected.out" 2>&1 ||
        fail "rejected.vxs: status $?: $(cat "$work/rejected.out")"
    browser search "$work/rejected/index.html" || fail "a search among the calls"
    # Depth that differs at every pixel a batch wrote goes into the page as
    # PNG pictures: what the page shows of it is the host's read-back.
    "$top/run" inspect "$top/tests/wine/inspect/sloped.vxs" --out "$work/sloped" >"$work/sloped.out" 2>&1 ||
        fail "sloped.vxs: status $?: $(cat "$work/sloped.out")"
    mkdir -p "$work/sloped-depth"
    browser depth "$work/sloped/index.html" "$win32/valdorix-host.exe" "$work/sloped-depth" ||
        fail "the depth of sloped.vxs"
    ;;

state)
    # Inspecting every frame of scenes that bind textures on both units,
    # combine, fog and blend: the frames that their capture lines read back
    # and the page's frames after their last batch are those of a plain
    # play, pixel for pixel.  Where reading back after each batch changes
    # what later batches blend (softpipe keeps colour finer than the
    # surface until a read-back: the direct_gl reproducer
    # a_readback_between_blended_draws_changes_nothing), the page says so;
    # on the other drivers it does not.
    for name in combine textures blend fog; do
        s=$top/scenes/$name.vxs
        wine "$win32/valdorix-host.exe" --out "Z:$work/$name-plain" "Z:$s" >"$work/$name-plain.log" 2>&1 ||
            fail "$name: the plain play failed: $(cat "$work/$name-plain.log")"
        "$top/run" inspect "$s" --frames "1..$(grep -c '^x_finish' "$s")" --out "$work/$name" \
            >"$work/$name.out" 2>&1 || fail "$name: status $?: $(cat "$work/$name.out")"
        [ "$(grep -c '^vxinspect.texture(' "$work/$name/data.js")" -gt 0 ] || [ $name = blend ] ||
            [ $name = fog ] || fail "$name: no texture read back"
        out=$(wine "$win32/valdorix-framediff.exe" "Z:$work/$name-plain" "Z:$work/$name/host" 2>&1 | tr -d '\r')
        [ $? = 0 ] || fail "$name: inspecting changed what was drawn: $out"
        n=$(ls "$work/$name-plain" | grep -c '\.png$')
        [ "$n" -gt 0 ] && grep -q "^$n frames, 0 differing" <<<"$out" || fail "$name: $n frames? $out"
        # Each frame of these scenes ends in one capture line: the page's
        # frame N after its last batch is the capture of the Nth line.
        marked=no
        [ "${VX_DRIVER:-llvmpipe}" != softpipe ] || [ $name = fog ] || [ $name = textures ] || marked=yes
        mkdir -p "$work/$name-page" "$work/$name-shown"
        browser exact "$work/$name/index.html" "$work/$name-page" $marked || fail "$name: the page's frames"
        i=0
        for c in $(sed -n 's/^capture \([^ ]*\).*/\1/p' "$s"); do
            i=$((i + 1))
            cp "$work/$name-page/frame$i.png" "$work/$name-shown/$c.png" || fail "$name: no frame $i shown"
        done
        out=$(wine "$win32/valdorix-framediff.exe" "Z:$work/$name-plain" "Z:$work/$name-shown" 2>&1 | tr -d '\r')
        [ $? = 0 ] && grep -q "^$n frames, 0 differing" <<<"$out" ||
            fail "$name: the page's frames are not the plain play's: $out"
    done
    ;;

large | scale)
    # large: 2000 batches; scale: 20,000.
    n=2000
    [ $what = large ] || n=20000
    # n quads of 2 to 41 pixels a side, each its own colour, at places
    # that a fixed sequence picks; read back half way and at the end.
    awk -v n=$n -f "$top/tests/wine/inspect/quads.awk" >"$work/large.vxs"
    start=$(date +%s.%N)
    "$top/run" inspect "$work/large.vxs" --out "$work/big" >"$work/big.out" 2>&1 ||
        fail "$n batches: status $?: $(cat "$work/big.out")"
    took=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
    # Progress every two seconds, on a play that takes longer.
    played=$(tr -d '\r' <"$work/big/batches.log" | sed -n 's/^played .* in \([0-9.]*\) s$/\1/p')
    [ -n "$played" ] || fail "no closing line from the host: $(cat "$work/big/batches.log")"
    if awk -v t="${played:-0}" 'BEGIN { exit !(t > 2.5) }'; then
        grep -Eq "^inspect: frame 1, [0-9]+ batches read back" "$work/big.out" ||
            fail "$n batches played in ${played}s and no progress line: $(cat "$work/big.out")"
    fi
    # (Less the plays' own folders: host/, host-batches*/.)
    bytes=$(( $(du -sb "$work/big" | cut -f1) - $(du -sb "$work/big"/host* | awk '{ n += $1 } END { print n }') ))
    awk -v n="$bytes" -v t="$took" -v b=$n 'BEGIN {
        printf "large: the page of %d batches at 640x480 is %d bytes (%.1f MB), written in %s s\n", b, n, n / 1e6, t }'
    echo "large: the host played it in ${played} s"
    mkdir -p "$work/big-page"
    browser large "$work/big/index.html" "$work/big-page" $n || fail "the page of $n batches"
    same "$work/big-page" "$work/big/host" 2
    ;;

parts)
    # A frame of 3000 textured batches: read back by two plays, 1500 each;
    # its texture uploaded again after batch 1000.
    {
        echo "size 40 30"; echo "x_viewport 0 0 40 30"; echo "x_projmatrix 0"; echo "x_projection 90 1 100"
        echo "x_mask 0 0 X_ENABLE"
        echo "texture t = x_createtexture 0 8 8"; echo "x_loadtexturelevel t 0 solid:ff0000ff"
        echo "x_clear 1 1 0 0 0"; echo "x_texture t"
        for i in $(seq 3000); do
            [ $i != 1001 ] || echo "x_loadtexturelevel t 0 solid:00ff00ff"
            echo "x_begin X_QUADS"
            echo "x_vx -1 -1 2 0 1 1 1 1 0 0 0 0 0 0"; echo "x_vx 1 -1 2 0 1 1 1 1 1 0 0 0 0 0"
            echo "x_vx 1 1 2 0 1 1 1 1 1 1 0 0 0 0"; echo "x_vx -1 1 2 0 1 1 1 1 0 1 0 0 0 0"
            echo "x_end"
        done
        echo "capture final"; echo "x_finish"
    } >"$work/parts.vxs"
    "$top/run" inspect "$work/parts.vxs" --out "$work/parts" >"$work/parts.out" 2>&1 ||
        fail "3000 batches: status $?: $(cat "$work/parts.out")"
    [ "$(grep -c '^vxinspect.batch(' "$work/parts/data.js")" = 1500 ] &&
        [ "$(grep -c '^vxinspect.batch(' "$work/parts/data-2.js")" = 1500 ] && [ ! -e "$work/parts/data-3.js" ] ||
        fail "3000 batches: not 1500 in data.js and in data-2.js: $(ls "$work/parts")"
    mkdir -p "$work/parts-page"
    browser parts "$work/parts/index.html" "$work/parts-page" || fail "the page of 3000 batches in two parts"
    same "$work/parts-page" "$work/parts/host" 1
    ;;

usage)
    mkdir -p "$work/full" "$work/scènes un"
    echo keep >"$work/full/mine.txt"
    echo keep >"$work/afile"
    cp "$scene" "$work/scènes un/scène 1.vxs"
    printf 'size 80 60\nx_begin X_QUADS\nx_vx 1 2\n' >"$work/broken.vxs"
    # The signature, then an opcode that no capture writes.
    printf '\211VXC\r\n\032\n\377\0\0\0' >"$work/broken.vxc"
    mkdir -p "$work/dot."
    cp "$scene" "$work/dot./scene.vxs"
    { cat "$scene"; echo "expect 30 30 00ff00"; } >"$work/expect.vxs"
    # status | message on stderr | arguments
    rows=0
    while IFS='|' read -r want message args; do
        rows=$((rows + 1))
        eval "set -- $args"
        out=$("$top/run" inspect "$@" 2>&1 </dev/null | tr -d '\r')
        status=${PIPESTATUS[0]}
        [ "$status" = "$want" ] || fail "inspect $args: status $status, not $want: $out"
        grep -qF -- "$message" <<<"$out" || fail "inspect $args: no '$message' in: $out"
    done <<EOF
0|usage: ./run inspect SCRIPT-OR-CAPTURE [--plugin DLL [--plugin DLL]] [--out DIR] [--frames K..L]|--help
64|no script given|--out "$work/a"
64|no script $work/none.vxs|"$work/none.vxs"
64|no plug-in $work/none.dll|"$scene" --plugin "$work/none.dll"
2|ends in a dot or a space, which Windows drops|"$work/dot./scene.vxs" --out "$work/dotted"
2|broken.vxc: record 1: |"$work/broken.vxc" --out "$work/brokencapture"
64|at most two --plugin DLLs, 3 given|"$scene" --plugin "$plugin" --plugin "$plugin" --plugin "$plugin"
64|--frames needs K..L or K (frames count from 1), not 'two'|"$scene" --frames two
64|--frames 2..1: K is past L|"$scene" --frames 2..1
64|--frames 0..2: frames count from 1|"$scene" --frames 0..2
2|--out $work/full is not empty|"$scene" --out "$work/full"
2|--out $work/afile is not a folder|"$scene" --out "$work/afile"
64|unknown option --frame|"$scene" --frame 1
64|frames 3..9 asked for: the script has 2 frames|"$scene" --frames 3..9 --out "$work/past"
64|frames 7..7 asked for: the script has 2 frames|"$scene" --frames 7 --out "$work/past7"
0|inspect: frames 2..9 asked for: the script has 2 frames; the page shows frames 2..2|"$scene" --frames 2..9 --out "$work/cut"
64|--frames needs K..L or K (frames count from 1), not '1..'|"$scene" --frames 1..
64|--frames needs K..L or K (frames count from 1), not '-1'|"$scene" --frames -1
0|inspect: the page is $work/o/notes/index.html|"$scene" --out "$work/o/notes"
2|broken.vxs:3:|"$work/broken.vxs" --out "$work/broken"
4|inspect: the page is $work/expect/index.html|"$work/expect.vxs" --out "$work/expect"
0|inspect: the page is $work/scènes un/pagé 1/index.html|"$work/scènes un/scène 1.vxs" --frames 1..2 --out "$work/scènes un/pagé 1"
EOF
    [ $rows = 22 ] || fail "$rows rows of the table ran, not 22"
    # Nothing beside --out: the logs of the plays are inside it.
    [ "$(ls -A "$work/o")" = notes ] || fail "--out o/notes wrote beside it: $(ls -A "$work/o")"
    [ -f "$work/o/notes/batches.log" ] && [ -f "$work/o/notes/plain.log" ] || fail "no logs in --out: $(ls "$work/o/notes")"
    grep -q '^vxinspect.begin(.*"first":2,"last":2' "$work/cut/data.js" || fail "--frames 2..9 not cut to 2..2: $(head -c 300 "$work/cut/data.js")"
    [ ! -e "$work/past7" ] || fail "--frames 7 on two frames left $work/past7"
    # A capture of the scene plays as the script it converts to, its
    # frames and batches as the scene's; the converted copy beside it goes
    # again.
    VALDORIX_CAPTURE_FOLDER="Z:$work/capture" VALDORIX_CAPTURE_LOG="Z:$work/capture.log" \
        wine "$win32/valdorix-host.exe" --plugin "Z:$win32/valdorix_capture.dll" --out "Z:$work/live" \
        "Z:$scene" >"$work/live.out" 2>&1 </dev/null || fail "the play through the capture: $(cat "$work/live.out")"
    "$top/run" inspect "$work/capture/capture.vxc" --out "$work/fromcapture" >"$work/fromcapture.out" 2>&1 </dev/null ||
        fail "a capture: status $?: $(cat "$work/fromcapture.out")"
    grep -q '^vxinspect.begin(.*"frames":2,"first":2,"last":2' "$work/fromcapture/data.js" &&
        [ "$(grep -c '^vxinspect.batch(' "$work/fromcapture/data.js")" = 4 ] ||
        fail "a capture: not frame 2 of 2 with its 4 batches: $(head -c 300 "$work/fromcapture/data.js")"
    [ -z "$(ls -A "$work/capture" | grep '^\.inspect-')" ] || fail "a capture: the converted script was left beside it"
    grep -q '^x_finish' "$work/fromcapture/script.vxs" || fail "a capture: no script.vxs with the page"
    # A capture from frame 2 opens with the state of frame 1, ending in a
    # batch of one vertex: not a batch of its frame.
    VALDORIX_CAPTURE_FOLDER="Z:$work/midcapture" VALDORIX_CAPTURE_LOG="Z:$work/midcapture.log" VALDORIX_CAPTURE_FRAMES=2..2 \
        wine "$win32/valdorix-host.exe" --plugin "Z:$win32/valdorix_capture.dll" --out "Z:$work/midlive" \
        "Z:$scene" >"$work/midlive.out" 2>&1 </dev/null || fail "the play through the capture from frame 2: $(cat "$work/midlive.out")"
    "$top/run" inspect "$work/midcapture/capture.vxc" --out "$work/midpage" >"$work/midpage.out" 2>&1 </dev/null ||
        fail "a capture from frame 2: status $?: $(cat "$work/midpage.out")"
    opening=$(grep -n '^# the opening ends$' "$work/midpage/script.vxs" | cut -d: -f1)
    [ -n "$opening" ] && head -n "$opening" "$work/midpage/script.vxs" | grep -q '^x_begin X_TRIS$' ||
        fail "a capture from frame 2: no batch in its opening: $(head -30 "$work/midpage/script.vxs")"
    [ "$(grep -c '^vxinspect.batch(' "$work/midpage/data.js")" = 4 ] &&
        ! grep '^vxinspect.batch(' "$work/midpage/data.js" | awk -F'[:,]' -v o="$opening" '$2 < o' | grep -q . ||
        fail "a capture from frame 2: not its frame's 4 batches: $(grep -o '^vxinspect.batch({"line":[0-9]*' "$work/midpage/data.js")"
    # A capture reads like a written script: codes and primitives by name.
    VALDORIX_CAPTURE_FOLDER="Z:$work/blendcapture" VALDORIX_CAPTURE_LOG="Z:$work/blendcapture.log" \
        wine "$win32/valdorix-host.exe" --plugin "Z:$win32/valdorix_capture.dll" --out "Z:$work/blendlive" \
        "Z:$top/scenes/blend.vxs" >"$work/blendlive.out" 2>&1 </dev/null ||
        fail "the play of blend.vxs through the capture: $(cat "$work/blendlive.out")"
    "$top/run" inspect "$work/blendcapture/capture.vxc" --frames 1 --out "$work/blendpage" >"$work/blendpage.out" 2>&1 </dev/null ||
        fail "the capture of blend.vxs: status $?: $(cat "$work/blendpage.out")"
    grep -q '^x_blend X_BLEND_ONE X_BLEND_INVOTHERCOLOR$' "$work/blendpage/script.vxs" &&
        grep -q '^x_begin X_QUADS$' "$work/blendpage/script.vxs" ||
        fail "the capture's script.vxs does not read with names: $(grep -m3 '^x_b' "$work/blendpage/script.vxs")"
    browser capture "$work/blendpage/index.html" || fail "the page of a capture"
    # Its call scripts copied out play from the page's folder, where the
    # capture's textures are: the frame up to its last batch draws the
    # page's last picture (the plain play's), and that batch alone plays.
    browser copy "$work/blendpage/index.html" "$work/blendcopy" || fail "the call scripts of a capture's page"
    last=$(ls "$work/blendcopy" | sed -n 's/^upto-\([0-9]*\)\.vxs$/\1/p' | sort -n | tail -1)
    [ "${last:-0}" -gt 1 ] || fail "the capture's page copied out no batch: $(ls "$work/blendcopy")"
    mkdir -p "$work/blendcopy/played" "$work/blendcopy/last"
    for kind in upto alone; do
        cp -- "$work/blendcopy/$kind-$last.vxs" "$work/blendpage/" &&
            "$top/run" play "$work/blendpage/$kind-$last.vxs" --out "$work/blendcopy/$kind" \
                >"$work/blendcopy/$kind.log" 2>&1 </dev/null ||
            fail "the capture's batch $last copied out ($kind) does not play: $(cat "$work/blendcopy/$kind.log")"
    done
    cp -- "$work/blendcopy/upto/frame1-batch$last.png" "$work/blendcopy/played/" &&
        cp -- "$work/blendcopy/shown/frame1-batch$last.png" "$work/blendcopy/last/" || fail "no frame of the capture's copy"
    same "$work/blendcopy/last" "$work/blendcopy/played" 1
    # The page's script.vxs plays again, with its textures beside it, and
    # draws the frames that the capture drew.
    "$top/run" play "$work/blendpage/script.vxs" --out "$work/blendreplay" >"$work/blendreplay.out" 2>&1 </dev/null ||
        fail "the page's script.vxs does not play: status $?: $(cat "$work/blendreplay.out")"
    # (The host's folder also holds the texture images of the capture it
    # converted, beside that script: the frames alone are compared.)
    mkdir -p "$work/blendframes"
    cp -- "$work/blendpage/host"/frame-*.png "$work/blendframes/"
    same "$work/blendreplay" "$work/blendframes" 2
    # A script of 900 frames: the strip holds every third and the last, a
    # picture file for each.
    { echo "size 80 60"; for i in $(seq 900); do echo "x_clear 1 1 0 0 $((i % 2))"; echo x_finish; done; } \
        >"$work/long.vxs"
    "$top/run" inspect "$work/long.vxs" --out "$work/long" >"$work/long.out" 2>&1 </dev/null ||
        fail "900 frames: status $?: $(cat "$work/long.out")"
    [ "$(grep -o '"picture":"frames/[0-9]*.png"' "$work/long/data.js" | wc -l)" = 301 ] &&
        [ "$(ls "$work/long/frames" | wc -l)" = 301 ] && [ -f "$work/long/frames/000900.png" ] &&
        [ -f "$work/long/frames/000898.png" ] && [ ! -f "$work/long/frames/000899.png" ] ||
        fail "900 frames: not 301 pictures for the strip: $(ls "$work/long/frames" | wc -l)"
    # The page opens at the last frame: the strip shows it, marked, and names it.
    browser strip "$work/long/index.html" 900 900 || fail "900 frames: the strip at the last"
    "$top/run" inspect "$work/long.vxs" --frames 451 --out "$work/long451" >"$work/long451.out" 2>&1 </dev/null ||
        fail "900 frames, --frames 451: status $?: $(cat "$work/long451.out")"
    browser strip "$work/long451/index.html" 451 900 || fail "900 frames: the strip at frame 451"
    [ "$(cat "$work/full/mine.txt")" = keep ] && [ "$(cat "$work/afile")" = keep ] ||
        fail "a file of the user's changed"
    # Frames 1..2 are both in the data, each with its batches; the path's
    # letters are written as the page shows them.
    data="$work/scènes un/pagé 1/data.js"
    grep -qF 'sc\u00e8nes un/sc\u00e8ne 1.vxs' "$data" || fail "the script's path in $data: $(head -c 200 "$data")"
    [ "$(grep -c '^vxinspect.frame(' "$data")" = 2 ] && [ "$(grep -c '^vxinspect.batch(' "$data")" = 5 ] ||
        fail "--frames 1..2: not two frames of 1 and 4 batches in $data"
    ;;
esac
finish "inspect $what: the checks held"
