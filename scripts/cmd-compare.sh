# ./run compare SCRIPT --plugin A.dll --plugin B.dll [--tolerance N] [--out DIR]
# Plays one call script through two builds of the plug-in, every presented
# frame kept, and compares the frames of the two plays: per frame the
# largest difference of a red, green or blue value and the share of pixels
# that differ, with a diff image for each frame that differs.  Exits 1 when
# a frame differs by more than N (default 0, exact) or exists on one side
# only.
compare_plugins=()
compare_tolerance=0
compare_out=$top/out/compare
compare_script=
while [ $# -gt 0 ]; do
    case $1 in
    --plugin) [ $# -ge 2 ] || die "compare: --plugin needs a DLL"; compare_plugins+=("$2"); shift 2 ;;
    --tolerance)
        [ $# -ge 2 ] || die "compare: --tolerance needs a number from 0 to 255"
        case $2 in '' | *[!0-9]*) die "compare: --tolerance needs a number from 0 to 255" ;; esac
        [ "$2" -le 255 ] || die "compare: --tolerance needs a number from 0 to 255"
        compare_tolerance=$2; shift 2 ;;
    --out) [ $# -ge 2 ] || die "compare: --out needs a folder"; compare_out=$2; shift 2 ;;
    -*) die "compare: unknown option $1" ;;
    *) [ -z "$compare_script" ] || die "compare: one script at a time"; compare_script=$1; shift ;;
    esac
done
[ -n "$compare_script" ] && [ ${#compare_plugins[@]} = 2 ] ||
    die "usage: ./run compare SCRIPT --plugin A.dll --plugin B.dll [--tolerance N] [--out DIR]"
[ -f "$compare_script" ] || die "compare: no script $compare_script"
for compare_dll in "${compare_plugins[@]}"; do
    [ -f "$compare_dll" ] || die "compare: no plug-in $compare_dll"
done

# Wine sees the Unix file system as drive Z:.
compare_winpath() {
    case $1 in /*) printf 'Z:%s' "$1" ;; *) printf 'Z:%s/%s' "$PWD" "$1" ;; esac
}

if [ ! -x "$win32/valdorix-host.exe" ] || [ ! -x "$win32/valdorix-framediff.exe" ]; then
    deps
    build >&2
fi
# Inside a run that already has its display and prefix (the test tier), use
# those: a second wineserver teardown would stop the other tests' programs.
if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
    start_wine
fi

rm -rf "$compare_out"
mkdir -p "$compare_out"
compare_side=0
for compare_dll in "${compare_plugins[@]}"; do
    compare_side=$((compare_side + 1))
    compare_dir=$compare_out/$( [ $compare_side = 1 ] && echo a || echo b)
    mkdir -p "$compare_dir"
    say "compare: playing through $compare_dll"
    set +e
    wine "$win32/valdorix-host.exe" --every-frame --plugin "$(compare_winpath "$compare_dll")" \
        --out "$(compare_winpath "$compare_dir")" "$(compare_winpath "$compare_script")" \
        >"$compare_dir.log" 2>&1
    compare_status=$?
    set -e
    if [ $compare_status != 0 ]; then
        cat "$compare_dir.log" >&2
        die "compare: the play through $compare_dll failed (status $compare_status)"
    fi
done

set +e
wine "$win32/valdorix-framediff.exe" --tolerance "$compare_tolerance" \
    --diff "$(compare_winpath "$compare_out/diff")" \
    "$(compare_winpath "$compare_out/a")" "$(compare_winpath "$compare_out/b")"
compare_status=$?
set -e
case $compare_status in
0) say "compare: A = ${compare_plugins[0]}, B = ${compare_plugins[1]}; frames in $compare_out" ;;
1) say "compare: frames differ beyond tolerance $compare_tolerance; diff images in $compare_out/diff" ;;
*) say "compare: the comparison failed (status $compare_status)" ;;
esac
exit $compare_status
