# ./run play SCRIPT [--out DIR] [--plugin DLL] [--window] [--every-frame] [--trace]
# Plays one call script through the plug-in under Wine: headless on a private
# Xvfb, or with --window on the user's own display.  A bad command line exits
# 64, as the host does; otherwise the status is the host's own
# (docs/call-scripts.md).

cmd_play() {
    local args=() window=0 out=$top/out/play script= status
    while [ $# -gt 0 ]; do
        case $1 in
        --out) [ $# -ge 2 ] || play_usage "--out needs a folder"; out=$2; shift 2 ;;
        --plugin) [ $# -ge 2 ] || play_usage "--plugin needs a DLL"; args+=(--plugin "$2"); shift 2 ;;
        --window) window=1; args+=(--window); shift ;;
        --every-frame | --trace) args+=("$1"); shift ;;
        -*) play_usage "unknown option $1 (see docs/call-scripts.md)" ;;
        *) [ -z "$script" ] || play_usage "one script at a time"; script=$1; shift ;;
        esac
    done
    [ -n "$script" ] || play_usage "no script given"
    [ -f "$script" ] || play_usage "no script $script"

    deps
    build >&2
    # A capture (capture.vxc) plays as the call script it converts to,
    # written beside it for the run so that its texture images are found.
    if [ "$(head -c 4 "$script" | od -An -tx1 | tr -d ' \n')" = 89565843 ]; then
        play_text=$(mktemp "$(dirname "$script")/.play-XXXXXX.vxs") ||
            die "play: cannot write the converted script beside $script"
        trap 'rm -f "$play_text"; cleanup' EXIT
        "$native/tools/capture/valdorix-script" "$script" >"$play_text" ||
            die "play: $script cannot be converted"
        script=$play_text
    fi
    if [ $window = 1 ]; then
        [ -n "${DISPLAY:-}" ] || play_usage "--window needs a DISPLAY"
        export VX_OWN_XVFB=0
    fi
    start_wine
    # The host creates the folder itself, with any characters in its name.
    set +e
    wine "$win32/valdorix-host.exe" --out "$out" "${args[@]}" "$script"
    status=$?
    set -e
    exit $status
}

play_usage() {
    say "play: $1"
    say "usage: ./run play SCRIPT [--out DIR] [--plugin DLL] [--window] [--every-frame] [--trace]"
    exit 64
}
