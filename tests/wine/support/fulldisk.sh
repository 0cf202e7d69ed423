# Sourced by the shell tests that write to a full disk:
#
#   fulldisk DIR    DIR a filesystem of its own, small and with every block
#                   taken, unmounted when the test ends
#
# The filesystem is a tmpfs mounted where every process sees it (the
# wineserver opens the files that a Windows program writes).  Where the
# machine allows no mount (not root), it prints a SKIP line and returns 1.
fulldisk_mounts=()
fulldisk_release() {
    local dir
    for dir in "${fulldisk_mounts[@]}"; do
        umount -l "$dir" 2>/dev/null
    done
    fulldisk_mounts=()
}
fulldisk() {
    local dir=$1
    mkdir -p "$dir" || return 1
    if ! mount -t tmpfs -o size=256k,mode=0755 tmpfs "$dir" 2>/dev/null; then
        echo "SKIP: the full-disk cases: this machine does not let the test mount a small filesystem (it needs root)"
        return 1
    fi
    fulldisk_mounts+=("$dir")
    trap fulldisk_release EXIT
    dd if=/dev/zero of="$dir/.filler" bs=4k 2>/dev/null
    [ "$(df --output=avail -k "$dir" | tail -1 | tr -d ' ')" = 0 ]
}
