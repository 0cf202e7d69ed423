# ./run play SCRIPT [--out DIR] [--plugin DLL] [--window] [--every-frame] [--trace]
# Plays one call script through the plug-in under Wine: headless on a private
# Xvfb, or with --window on the user's own display.
play_args=()
play_window=0
play_out=$top/out/play
play_script=
while [ $# -gt 0 ]; do
    case $1 in
    --out) [ $# -ge 2 ] || die "play: --out needs a folder"; play_out=$2; shift 2 ;;
    --plugin) [ $# -ge 2 ] || die "play: --plugin needs a DLL"; play_args+=(--plugin "$2"); shift 2 ;;
    --window) play_window=1; play_args+=(--window); shift ;;
    --every-frame | --trace) play_args+=("$1"); shift ;;
    -*) die "play: unknown option $1 (see docs/call-scripts.md)" ;;
    *) [ -z "$play_script" ] || die "play: one script at a time"; play_script=$1; shift ;;
    esac
done
[ -n "$play_script" ] || die "usage: ./run play SCRIPT [--out DIR] [--plugin DLL] [--window] [--every-frame] [--trace]"
[ -f "$play_script" ] || die "play: no script $play_script"

deps
build >&2
if [ $play_window = 1 ]; then
    [ -n "${DISPLAY:-}" ] || die "play: --window needs a DISPLAY"
    export VX_OWN_XVFB=0
fi
start_wine
mkdir -p "$play_out"
set +e
wine "$win32/valdorix-host.exe" --out "$play_out" "${play_args[@]}" "$play_script"
play_status=$?
set -e
exit $play_status
