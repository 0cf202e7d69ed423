# ./run check [--driver NAME] [--out DIR]: valdorix-check under Wine on a
# Mesa driver (and, with VX_SCREEN_DEPTH=16, on a 16-bit screen), with the
# built plug-in.  Its report goes into DIR, or a new out/check-DRIVER-DEPTH-
# YYYYMMDD-HHMMSS; its status is the check's own (docs/drivers.md).
. "$top/scripts/outfolder.sh"

check_usage() { baduse "check: $* (usage: ./run check [--driver NAME] [--out DIR])"; }

cmd_check() {
    local driver=llvmpipe out= status=0
    while [ $# -gt 0 ]; do
        case $1 in
        -h | --help)
            cat >&2 <<'EOF2'
usage: ./run check [--driver llvmpipe|softpipe|zink] [--out DIR]: valdorix-check under
      Wine (VX_SCREEN_DEPTH=16: on a 16-bit screen); the report into DIR, a new folder
EOF2
            status_help "0 the plug-in holds on this driver" "1 a known driver fault that shows, too" \
                "2 a folder, or the check could not run" "3 the report says where" 64
            return 0 ;;
        --driver) [ $# -ge 2 ] || check_usage "--driver needs a name"; driver=$2; shift 2 ;;
        --driver=*) driver=${1#--driver=}; shift ;;
        --out) [ $# -ge 2 ] || check_usage "--out needs a folder"; out=$2; shift 2 ;;
        --out=*) out=${1#--out=}; shift ;;
        *) check_usage "unknown option '$1'" ;;
        esac
    done
    use_driver "$driver"
    if [ -n "$out" ]; then
        outfolder_choose check "$out"
    else
        outfolder_choose "check-$driver-${VX_SCREEN_DEPTH:-24}" ""
    fi
    winepath_check "check: --out" "$outfolder"
    deps
    build >&2
    # The check makes the folder itself, and never writes into one that is
    # there already: an empty one given with --out goes, to be made again.
    [ ! -d "$outfolder" ] || rmdir -- "$outfolder"
    mkdir -p -- "$(dirname -- "$outfolder")"
    start_wine
    wine "$win32/valdorix-check.exe" --plugin "$(winepath -w "$win32/valdorix_opengl.dll" 2>/dev/null)" \
        --out "$(winepath -w "$outfolder" 2>/dev/null)" || status=$?
    return $status
}
