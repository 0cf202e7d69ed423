# ./run script CAPTURE > SCRIPT.vxs: a capture (capture.vxc) as a call
# script, through the converter built for this machine.
cmd_script() {
    local capture
    [ $# -eq 1 ] && [ "${1#-}" = "$1" ] ||
        { say "usage: ./run script CAPTURE > SCRIPT.vxs (see docs/capture.md)"; exit 64; }
    capture=$1
    [ -f "$capture" ] || die "script: no capture $capture"
    deps
    build >&2
    "$native/tools/capture/valdorix-script" "$capture"
}
