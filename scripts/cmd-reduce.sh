# ./run reduce SCRIPT-OR-CAPTURE --plugin A.dll [--plugin B.dll] [--tolerance N]
#              [--out FILE] [--seconds N] [--jobs N] [--status N] [--stderr REGEX]
#              [--timeout SECONDS]
# Searches for a small call script that still shows what the input shows:
# a frame that differs between two builds, or the host's status through one
# build (3: the plug-in crashed, 4: an expect line failed) and, with
# --stderr, a line it prints; given two builds and --status or --stderr,
# that through B while A plays with status 0.
# The search itself is tools/reduce/reduce.py; this sets up Wine for it.
cmd_reduce() {
    local reducer=$top/tools/reduce/reduce.py status word
    command -v python3 >/dev/null || deps
    # Usage errors come before anything is built or started.
    python3 "$reducer" --validate "$@" || exit $?
    case " $* " in *" --help "* | *" -h "*) exit 0 ;; esac
    # The input and the plug-ins reach the host under Wine by their paths.
    . "$top/scripts/winepaths.sh"

    for word in "$@"; do
        [ ! -e "$word" ] || winepath_check "reduce:" "$word"
    done
    if [ ! -x "$win32/valdorix-host.exe" ] || [ ! -x "$win32/valdorix-framediff.exe" ]; then
        deps
        build >&2
    fi
    # Inside a run that already has its display and prefix (the test tier),
    # use those.  Every candidate plays on the one server.
    if [ -z "${WINEPREFIX:-}" ] || [ -z "${DISPLAY:-}" ]; then
        start_wine
    fi
    set +e
    python3 "$reducer" --host "$win32/valdorix-host.exe" \
        --framediff "$win32/valdorix-framediff.exe" "$@"
    status=$?
    set -e
    exit $status
}
