# ./run inspect SCRIPT-OR-CAPTURE [--plugin DLL [--plugin DLL]] [--out DIR] [--frames K..L]
# Plays a script (or a capture) through the host in its inspect mode and
# writes a page, DIR/index.html, that steps through a frame batch by batch:
# the frame after each batch, the batch's state and calls, the history of
# any pixel, the textures.  The page opens from the disk; everything it
# shows is in DIR.  With two builds it shows both side by side and marks
# the first batch whose pixels differ; without --frames it then takes the
# first frame that differs between them (one build: the last frame).
#
# It writes only into a folder that it creates or that is empty, and
# deletes nothing.  The exit statuses are in --help (inspect_help below).

inspect_help() {
    say "usage: ./run inspect SCRIPT-OR-CAPTURE [--plugin DLL [--plugin DLL]] [--out DIR] [--frames K..L]"
    status_help "0 the page is written" "1 a play failed; its log is printed" \
        "2 a folder that is not empty or not a folder, a bad script or capture, a plug-in that is not a Windows DLL, a path that Wine cannot name" \
        "3 the page is written, with what was read back before" "4 the page is written" \
        "64 no such script or DLL among it, a bad --frames or one past the script's end"
}
inspect_usage() {
    say "run: inspect: $*"
    inspect_help
    exit 64
}

# inspect_start DLL FOLDER FRAMES [plain|batches]: starts the plays of one build in the
# host's inspect mode, each a process of its own: the one that reads the
# surface back after each batch of the frames asked for (FOLDER/data.js)
# and a plain one that reads nothing between batches (FOLDER/plain.js), at
# the same time.  On a driver that keeps colour finer than the surface until
# a read-back, reading back changes what later batches blend, and the page
# takes the frames, their pictures and hashes and the capture lines of the
# script (FOLDER/host) from the plain play; the play that reads back writes
# its own capture lines into FOLDER/host-batches.  FRAMES none: the plain
# play alone.  The host converts a capture itself, into each play's host
# folder, where the text whose lines the page names stays.  The logs are
# FOLDER/batches.log and FOLDER/plain.log.  A frame of many batches is read
# back by up to inspect_parts plays at once, each the whole script with one
# share of the batches read back (the host's --inspect-part: a share for
# each 2500 batches), the second into FOLDER/data-2.js, FOLDER/batches-2.log
# and FOLDER/host-batches-2, and so on; a part with no share ends at once,
# writing nothing.  The play that reads back after
# each batch rasterizes on its own thread (LP_NUM_THREADS=0, unless the
# user set it): llvmpipe's threads wait for each other at every read-back,
# which made a read-back of a few pixels cost ten times as much; what is
# drawn is the same, and the page holds the result against the plain play.
# plain: the plain play alone; batches: the plays that read back alone, the
# plain play of these frames having been played already (its status kept).
# inspect_wait waits for every play started.
inspect_status=0
inspect_states=''
inspect_plays=()
declare -A inspect_plain_status=()
inspect_parts=4
inspect_start() {
    local dll=$1 dir=$2 frames=$3 which=${4:-all} pass passargs pluginargs=() host threads log part
    [ -z "$dll" ] || pluginargs=(--plugin "$(realpath -m -- "$dll")")
    mkdir -p -- "$dir"
    for pass in $(seq "$inspect_parts") plain; do
        [ $pass = plain ] || { [ "$frames" != none ] && [ $which != plain ]; } || continue
        if [ $pass = plain ] && [ $which = batches ]; then
            inspect_plays+=("played|plain|$dir|$dll")
            continue
        fi
        passargs=(--inspect-part "$pass/$inspect_parts") host=$dir/host-batches log=batches
        threads=(LP_NUM_THREADS="${LP_NUM_THREADS:-0}")
        [ $pass = 1 ] || [ $pass = plain ] || host=$host-$pass log=$log-$pass
        [ $pass != plain ] || passargs=(--inspect-plain $inspect_states) host=$dir/host log=plain threads=()
        env "${threads[@]}" wine "$win32/valdorix-host.exe" "${pluginargs[@]}" --out "$(realpath -m -- "$host")" \
            --inspect "$(realpath -m -- "$dir")" --inspect-frames "$frames" \
            "${passargs[@]}" \
            "$(realpath -m -- "$inspect_script")" >"$dir/$log.log" &
        inspect_plays+=("$!|$log|$dir|$dll")
    done
}

# The plays started, in the order started: a play that ends in a crash of
# the plug-in still makes a page, of what was read back until then, and so
# does one whose expect lines did not hold; inspect_status keeps the status
# to end with (3 before 4).  The plain play's status is the build's; the
# one that reads back fails the run only where it failed otherwise.
inspect_wait() {
    local play pid pass dir dll status batches='' failed=''
    for play in "${inspect_plays[@]}"; do
        IFS='|' read -r pid pass dir dll <<<"$play"
        status=0
        if [ "$pid" = played ]; then
            status=${inspect_plain_status[$dir]:-0}
        else
            wait "$pid" || status=$?
        fi
        [ $pass != plain ] || inspect_plain_status[$dir]=$status
        # A play that reads back and failed otherwise than the plain one
        # did is the one to name.
        if [ $pass != plain ]; then
            [ -n "$batches" ] || [ $status = 0 ] || [ $status = 3 ] || [ $status = 4 ] || batches="$status|$pass"
            continue
        fi
        [ -z "$batches" ] || IFS='|' read -r status pass <<<"$batches"
        batches=
        [ -z "$failed" ] || continue
        if [ $status = 3 ]; then
            say "inspect: the plug-in ${dll:-of the build} crashed (status 3); what was read back before stays"
            inspect_status=3
        elif [ $status = 4 ]; then
            say "inspect: through ${dll:-the built plug-in} an expect line did not hold (status 4)"
            [ $inspect_status = 3 ] || inspect_status=4
        elif [ $status != 0 ]; then
            failed="$status|$pass|$dir|$dll"
        fi
    done
    inspect_plays=()
    [ -n "$failed" ] || return 0
    IFS='|' read -r status pass dir dll <<<"$failed"
    # (The script's text, compressed meanwhile, is left whole.)
    [ -z "${sourcing:-}" ] || wait "$sourcing" || true
    # Frames that start past the script's end: the host said why.
    [ $status != 64 ] || exit 64
    grep -v '^inspect:' "$dir/$pass.log" >&2 || true
    say "run: inspect: the play through ${dll:-the built plug-in} failed (status $status); its log is $dir/$pass.log"
    exit $status
}

# The frame hashes that a play printed, one "FRAME HASH/STATEHASH" a line:
# the pixels' hash and that of the state the batches drew with.
inspect_hashes() {
    tr -d '\r' <"$1" | sed -n 's/^inspect: frame \([0-9]*\) hash \([0-9a-f]*\) batches [0-9]* state \([0-9a-f]*\)$/\1 \2\/\3/p'
}

# The first frame that a plain play read in detail, from its log.
inspect_detailed() {
    tr -d '\r' <"$1" | sed -n 's/^inspect: frames \([0-9]*\)\.\.[0-9]* in detail$/\1/p' | head -1
}

# inspect_page FOLDER LABEL=SUBFOLDER...: the page, loading each build's data.js.
inspect_page() {
    local out=$1 tags='' item label sub part
    shift
    for item in "$@"; do
        label=${item%%=*}
        sub=${item#*=}
        tags+="<script>vxinspect.open(\"$label\", \"$sub\")</script><script src=\"${sub}data.js\"></script>"
        for part in $(seq 2 "$inspect_parts"); do
            [ ! -f "$out/${sub}data-$part.js" ] || tags+="<script src=\"${sub}data-$part.js\"></script>"
        done
        tags+="<script src=\"${sub}plain.js\"></script>"
    done
    awk -v tags="$tags" '{ if ($0 == "<!--data-->") print tags; else print }' \
        "$top/tools/host/inspect.html" >"$out/index.html.part" &&
        mv -- "$out/index.html.part" "$out/index.html" || die "inspect: cannot write $out/index.html"
}

# inspect_source TEXT FOLDER: FOLDER/source.js, the script's text
# compressed (gzip, then base64) inside one call the page defines; the
# page loads it when it first shows a batch, not with its data.
inspect_source() {
    { printf 'vxinspect.source("' && gzip -9nc -- "$1" | base64 -w0 && printf '");\n'; } >"$2/source.js.part" &&
        mv -- "$2/source.js.part" "$2/source.js" || die "inspect: cannot write $2/source.js"
}

cmd_inspect() {
    local plugins=() out='' frames='' script='' ha hb first diffs converted why which sourcing
    while [ $# -gt 0 ]; do
        case $1 in
        --plugin) [ $# -ge 2 ] && [ -n "$2" ] || inspect_usage "--plugin needs a DLL"; plugins+=("$2"); shift 2 ;;
        --out) [ $# -ge 2 ] && [ -n "$2" ] || inspect_usage "--out needs a folder"; out=$2; shift 2 ;;
        --frames)
            [ $# -ge 2 ] && [ -n "$2" ] || inspect_usage "--frames needs K..L or K (frames count from 1)"
            frames=$2
            shift 2
            ;;
        -h | --help) inspect_help; exit 0 ;;
        -*) inspect_usage "unknown option $1" ;;
        *) [ -z "$script" ] || inspect_usage "one script at a time"; script=$1; shift ;;
        esac
    done
    [ -n "$script" ] || inspect_usage "no script given"
    [ ${#plugins[@]} -le 2 ] || inspect_usage "at most two --plugin DLLs, ${#plugins[@]} given"
    . "$top/scripts/outfolder.sh"
    winepath_inputs inspect_usage "$script" "${plugins[@]}"

    if [ ! -x "$win32/valdorix-host.exe" ]; then
        deps
        build >&2
    fi
    inspect_script=$script
    # Inside a run that already has its display and prefix (the test tier),
    # use those.
    if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
        start_wine
    fi
    # The host checks --frames (its one check), before a folder is made; a
    # range past the script's end is cut when the script is read.
    if [ -n "$frames" ]; then
        why=$(wine "$win32/valdorix-host.exe" --inspect-check "$frames" "$(realpath -m -- "$script")" 2>&1 |
            tr -d '\r'; exit "${PIPESTATUS[0]}") ||
            inspect_usage "${why:-the host could not check --frames $frames}"
    fi
    outfolder_prepare inspect "$out" "$script" "${plugins[@]}"
    out=$outfolder
    # A script's own text is compressed for the page while it plays (a
    # capture's converted text, after).
    sourcing=''
    if [ "$(head -c 4 -- "$script" | tail -c 3)" != VXC ]; then
        inspect_source "$script" "$out" &
        sourcing=$!
    fi

    if [ ${#plugins[@]} -le 1 ]; then
        inspect_start "${plugins[0]:-}" "$out" "${frames:-last}"
        inspect_wait
        inspect_page "$out" "="
    else
        inspect_states=--inspect-states
        if [ -z "$frames" ]; then
            # First every frame's hash through both builds, then the first
            # frame that differs in detail.
            # (The plain plays read the last frame in detail: where that is
            # the frame to read back, they are its plain plays.)
            say "inspect: looking for the first frame that differs"
            inspect_start "${plugins[0]}" "$out/a" last plain
            inspect_start "${plugins[1]}" "$out/b" last plain
            inspect_wait
            ha=$(inspect_hashes "$out/a/plain.log")
            hb=$(inspect_hashes "$out/b/plain.log")
            # Frames that differ in pixels or in state only, in order.
            diffs=$(join -a1 -a2 -e- -o 0,1.2,2.2 <(sort -k1,1 <<<"$ha") <(sort -k1,1 <<<"$hb") |
                awk '$2 != $3 { split($2, a, "/"); split($3, b, "/"); print $1, (a[1] == b[1] ? "state" : "pixels") }' |
                sort -n)
            first=$(head -1 <<<"$diffs" | cut -d' ' -f1)
            if [ -n "$first" ]; then
                frames=$first
                say "inspect: the first frame that differs is $first"
                [ "$(head -1 <<<"$diffs" | cut -d' ' -f2)" = pixels ] ||
                    say "inspect: frame $first draws the same pixels with other state"
                say "inspect: $(grep -c . <<<"$diffs") frames differ, $(grep -c ' state$' <<<"$diffs") of them in state only"
            else
                frames=last
                say "inspect: the builds draw every frame the same; the page shows the last"
            fi
        fi
        # Both builds' plays, all four at once.
        which=all
        if [ -f "$out/a/plain.log" ] && { [ "$frames" = last ] || {
            [ "$frames" = "$(inspect_detailed "$out/a/plain.log")" ] &&
                [ "$frames" = "$(inspect_detailed "$out/b/plain.log")" ]; }; }; then
            which=batches
        fi
        inspect_start "${plugins[0]}" "$out/a" "$frames" $which
        inspect_start "${plugins[1]}" "$out/b" "$frames" $which
        inspect_wait
        inspect_page "$out" "A=a/" "B=b/"
    fi
    # The page numbers the lines of a capture's converted script, which the
    # host wrote beside the frames it read back; a copy stays at the top.
    for converted in "$out"/host/*.vxs "$out"/a/host/*.vxs; do
        [ -f "$converted" ] || continue
        cp -- "$converted" "$out/script.vxs" || die "inspect: cannot write $out/script.vxs"
        # Its textures are the PNG files that the host made from the
        # capture's image store beside the converted script, under names of
        # the form tex-WxH-HASH.png: copied beside the copy, so that it plays.
        for image in $(grep -o 'tex-[0-9]*x[0-9]*-[0-9a-f]*\.png' "$out/script.vxs" | sort -u); do
            cp -- "$(dirname -- "$converted")/$image" "$out/$image" ||
                die "inspect: cannot copy $image beside $out/script.vxs"
        done
        say "inspect: the capture as a call script, whose lines the page names, is $out/script.vxs"
        break
    done
    # The text whose lines the page names (the capture's converted script,
    # or the script as given), for the page's vertex tables and the call
    # scripts it copies out.  (A capture that the host did not convert has
    # no such text.)
    if [ -n "$sourcing" ]; then
        wait "$sourcing" || die "inspect: cannot write $out/source.js"
    elif [ -f "$out/script.vxs" ]; then
        inspect_source "$out/script.vxs" "$out"
    fi
    say "inspect: the page is $out/index.html"
    exit $inspect_status
}
