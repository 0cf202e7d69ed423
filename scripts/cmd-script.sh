# ./run script CAPTURE > SCRIPT.vxs: a capture (capture.vxc) as a call
# script, through the converter built for this machine.
script_help() {
    say "usage: ./run script CAPTURE > SCRIPT.vxs (see docs/capture.md)"
    status_help "0 converted; a capture cut inside a record converts up to it, with a note" \
        "1 the capture cannot be read or the script cannot be written" \
        "2 not a capture, or a broken one" "64 no capture named, or no such file"
}

cmd_script() {
    local capture
    case ${1:-} in -h | --help) script_help; exit 0 ;; esac
    [ $# -eq 1 ] && [ "${1#-}" = "$1" ] ||
        { say "usage: ./run script CAPTURE > SCRIPT.vxs (see docs/capture.md; --help: exit statuses)"; exit 64; }
    capture=$1
    [ -f "$capture" ] || { say "run: script: no capture $capture"; exit 64; }
    deps
    build >&2
    "$native/tools/capture/valdorix-script" "$capture"
}
