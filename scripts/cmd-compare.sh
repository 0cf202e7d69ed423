# ./run compare SCRIPT --plugin A.dll --plugin B.dll [--tolerance N] [--out DIR]
# Plays one call script through two builds of the plug-in, every presented
# frame kept, and compares the frames of the two plays: per frame the
# largest difference of a red, green or blue value and the share of pixels
# that differ, with a diff image for each frame that differs.
#
# It writes only into a folder that it creates or that is empty (DIR/a,
# DIR/b, their logs a.log and b.log, and DIR/diff), and deletes nothing.
# Without --out it creates a new folder out/compare-YYYYMMDD-HHMMSS.
#
# The exit statuses are in --help (compare_help below).

compare_help() {
    say "usage: ./run compare SCRIPT --plugin A.dll --plugin B.dll [--tolerance N] [--out DIR]"
    status_help "0 the frames are the same, within N" \
        "1 a frame differs by more than N or exists in one play only, or a play failed to load or open its plug-in or to write a frame" \
        "2 a broken script, a plug-in that is not a Windows DLL, a folder that is not empty or not a folder, a path that Wine cannot name" \
        "3 in either play" \
        "4 in a play, while the frames are the same; the frames are compared all the same" \
        "64 an unknown option, a missing value, no such script or DLL, a tolerance that is not 0 to 255"
}

compare_usage() {
    say "run: compare: $*"
    say "usage: ./run compare SCRIPT --plugin A.dll --plugin B.dll [--tolerance N] [--out DIR] (--help: exit statuses)"
    exit 64
}

# compare_play DLL DIR: one play, every presented frame kept.  Its output
# goes to DIR.log and is kept in memory too, so that the reason of a failed
# play is shown even when the log cannot be written (a full disk).
compare_play() {
    local dll=$1 dir=$2 output status=0 log
    say "compare: playing through $dll"
    output=$(wine "$win32/valdorix-host.exe" --every-frame --plugin "$(realpath -m -- "$dll")" \
        --out "$(realpath -m -- "$dir")" "$(realpath -m -- "$script")" 2>&1) || status=$?
    log="its log is $dir.log"
    if ! printf '%s\n' "$output" >"$dir.log" 2>/dev/null; then
        # Not a log cut short beside the frames: the reason is shown below.
        rm -f -- "$dir.log"
        log="its log could not be written to $dir.log"
    fi
    case $status in
    0) ;;
    4) expects=1; say "compare: an expect line did not hold through $dll; the frames are compared all the same" ;;
    *)
        printf '%s\n' "$output" | tail -20 >&2
        say "run: compare: the play through $dll failed (status $status); $log"
        exit "$status"
        ;;
    esac
}

cmd_compare() {
    local plugins=() tolerance=0 out='' script='' dll side dir status
    while [ $# -gt 0 ]; do
        case $1 in
        -h | --help) compare_help; exit 0 ;;
        --plugin)
            [ $# -ge 2 ] && [ -n "$2" ] || compare_usage "--plugin needs a DLL"
            plugins+=("$2")
            shift 2
            ;;
        --tolerance)
            # At most three digits before any arithmetic: bash's integers
            # would take 99999999999999999999 for something else.
            [ $# -ge 2 ] && [[ $2 =~ ^[0-9]{1,3}$ ]] && [ $((10#$2)) -le 255 ] ||
                compare_usage "--tolerance needs a whole number from 0 to 255${2:+, not '$2'}"
            tolerance=$((10#$2))
            shift 2
            ;;
        --out)
            [ $# -ge 2 ] && [ -n "$2" ] || compare_usage "--out needs a folder"
            out=$2
            shift 2
            ;;
        -*) compare_usage "unknown option $1" ;;
        *)
            [ -z "$script" ] || compare_usage "one script at a time"
            script=$1
            shift
            ;;
        esac
    done
    [ -n "$script" ] || compare_usage "no script given"
    [ ${#plugins[@]} = 2 ] || compare_usage "two --plugin DLLs are needed, ${#plugins[@]} given"
    . "$top/scripts/outfolder.sh"
    winepath_inputs compare_usage "$script" "${plugins[@]}"
    outfolder_prepare compare "$out" "$script" "${plugins[@]}"
    out=$outfolder

    if [ ! -x "$win32/valdorix-host.exe" ] || [ ! -x "$win32/valdorix-framediff.exe" ]; then
        deps
        build >&2
    fi
    # Inside a run that already has its display and prefix (the test tier),
    # use those.
    if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
        start_wine
    fi

    side=0
    expects=0
    for dll in "${plugins[@]}"; do
        side=$((side + 1))
        dir=$out/$([ $side = 1 ] && echo a || echo b)
        mkdir -p -- "$dir"
        compare_play "$dll" "$dir"
    done

    status=0
    wine "$win32/valdorix-framediff.exe" --tolerance "$tolerance" \
        --diff "$(realpath -m -- "$out/diff")" \
        "$(realpath -m -- "$out/a")" "$(realpath -m -- "$out/b")" || status=$?
    case $status in
    0)
        say "compare: A = ${plugins[0]}, B = ${plugins[1]}; frames in $out"
        [ $expects = 0 ] || status=4
        ;;
    1) say "compare: frames differ beyond tolerance $tolerance; diff images in $out/diff" ;;
    *)
        say "run: compare: the comparison failed (framediff status $status)"
        status=2
        ;;
    esac
    exit $status
}
