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
# Exit status: 0 the frames are the same (within N), 1 a frame differs by
# more than N (default 0, exact) or exists in one play only, 2 a bad command
# line or bad input (no such script or DLL, a folder that is not empty), 3
# a play failed.

compare_usage() {
    say "run: compare: $*"
    say "usage: ./run compare SCRIPT --plugin A.dll --plugin B.dll [--tolerance N] [--out DIR]"
    exit 2
}

# Wine sees the Unix file system as drive Z:.
compare_winpath() {
    local path
    path=$(realpath -m -- "$1")
    printf 'Z:%s' "$path"
}

cmd_compare() {
    local plugins=() tolerance=0 out='' script='' dll side dir status stamp n
    while [ $# -gt 0 ]; do
        case $1 in
        --plugin)
            [ $# -ge 2 ] || compare_usage "--plugin needs a DLL"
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
    [ -f "$script" ] || compare_usage "no script $script"
    for dll in "${plugins[@]}"; do
        [ -f "$dll" ] || compare_usage "no plug-in $dll"
    done

    if [ -z "$out" ]; then
        stamp=$top/out/compare-$(date +%Y%m%d-%H%M%S)
        out=$stamp
        n=1
        while [ -e "$out" ]; do
            n=$((n + 1))
            out=$stamp-$n
        done
    fi
    if [ -e "$out" ] || [ -L "$out" ]; then
        [ -d "$out" ] || compare_usage "--out $out is not a folder"
        [ -z "$(ls -A -- "$out")" ] ||
            compare_usage "--out $out is not empty: give a new or an empty folder"
    fi
    mkdir -p -- "$out" && [ -w "$out" ] && [ -x "$out" ] || compare_usage "cannot write into the folder $out"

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
    for dll in "${plugins[@]}"; do
        side=$((side + 1))
        dir=$out/$([ $side = 1 ] && echo a || echo b)
        mkdir -p -- "$dir"
        say "compare: playing through $dll"
        status=0
        wine "$win32/valdorix-host.exe" --every-frame --plugin "$(compare_winpath "$dll")" \
            --out "$(compare_winpath "$dir")" "$(compare_winpath "$script")" \
            >"$dir.log" 2>&1 || status=$?
        if [ $status != 0 ]; then
            cat "$dir.log" >&2
            say "run: compare: the play through $dll failed (status $status); its log is $dir.log"
            exit 3
        fi
    done

    status=0
    wine "$win32/valdorix-framediff.exe" --tolerance "$tolerance" \
        --diff "$(compare_winpath "$out/diff")" \
        "$(compare_winpath "$out/a")" "$(compare_winpath "$out/b")" || status=$?
    case $status in
    0) say "compare: A = ${plugins[0]}, B = ${plugins[1]}; frames in $out" ;;
    1) say "compare: frames differ beyond tolerance $tolerance; diff images in $out/diff" ;;
    *)
        say "run: compare: the comparison failed (framediff status $status)"
        status=2
        ;;
    esac
    exit $status
}
