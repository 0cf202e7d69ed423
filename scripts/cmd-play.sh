# ./run play SCRIPT [--out DIR] [--plugin DLL] [--window] [--every-frame] [--trace] [--timeout SECONDS]
# Plays one call script, or a capture, through the plug-in under Wine:
# headless on a private Xvfb, or with --window on the user's own display.
# The host converts a capture itself, into DIR (docs/call-scripts.md).

play_help() {
    say "usage: ./run play SCRIPT-OR-CAPTURE [--out DIR] [--plugin DLL] [--window] [--every-frame] [--trace] [--timeout SECONDS]"
    status_help "0 played" \
        "1 the plug-in could not be loaded, as when a DLL it needs is missing, or opened, or a frame could not be written" \
        "2 a broken script or capture, a script that is not a regular file, a plug-in that is not a Windows DLL or lacks the exports, a path that Wine cannot name" \
        "3 or a call of it has not returned after the time-out: --timeout SECONDS, default 60, none with --window; 0: none" \
        4 "64 an unknown option, a missing value, no such script"
}

cmd_play() {
    local args=() window=0 out=$top/out/play script= status plugin= resolved
    while [ $# -gt 0 ]; do
        case $1 in
        -h | --help) play_help; exit 0 ;;
        --out) [ $# -ge 2 ] && [ -n "$2" ] || play_usage "--out needs a folder"; out=$2; shift 2 ;;
        --plugin)
            [ $# -ge 2 ] && [ -n "$2" ] ||
                play_usage "--plugin needs a DLL (an empty name is refused; leave the option out for the default)"
            plugin=$2; args+=(--plugin "$2"); shift 2 ;;
        --window) window=1; args+=(--window); shift ;;
        --every-frame | --trace) args+=("$1"); shift ;;
        --timeout)
            [ $# -ge 2 ] && [ -n "$2" ] || play_usage "--timeout needs a number of seconds"
            args+=(--timeout "$2"); shift 2 ;;
        -*) play_usage "unknown option $1 (see docs/call-scripts.md)" ;;
        *) [ -z "$script" ] || play_usage "one script at a time"; script=$1; shift ;;
        esac
    done
    [ -n "$script" ] || play_usage "no script given"
    [ -e "$script" ] || play_usage "no script $script"
    # /dev/stdin redirected from a file names that file: it plays.  A pipe
    # or a terminal cannot be read twice (the host checks every line before
    # it plays): refused.
    resolved=$(realpath -e -- "$script" 2>/dev/null) && [ -f "$resolved" ] || {
        say "run: play: $script is not a regular file (a pipe, a terminal or a device); save the script to a file and play that"
        exit 2
    }
    case $script in /dev/* | /proc/*) script=$resolved ;; esac
    . "$top/scripts/winepaths.sh"
    winepath_checkrun play "$script" "$out" ${plugin:+"$plugin"}

    deps
    build >&2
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
    say "usage: ./run play SCRIPT-OR-CAPTURE [--out DIR] [--plugin DLL] [--window] [--every-frame] [--trace] [--timeout SECONDS] (--help: exit statuses)"
    exit 64
}
