# Sourced by the shell tests that write to a full disk, after shelltest.sh:
#
#   fulldisk DIR    DIR a filesystem of its own, small and with every block
#                   taken, unmounted when the test ends
#
# The filesystem is a tmpfs mounted where every process sees it (the
# wineserver opens the files that a Windows program writes).  Where the
# machine allows no mount (not root), it prints a SKIP line and returns 1.
# Its release joins the test's own EXIT trap rather than replacing it; a
# test killed outright (on its time-out) leaves the mount to its next run,
# whose freshwork or fulldisk releases it.
fulldisk_mounts=()
fulldisk_release() {
    local dir
    for dir in "${fulldisk_mounts[@]}"; do
        umount -l "$dir" 2>/dev/null
    done
    fulldisk_mounts=()
}
# The release before whatever the EXIT trap held.
fulldisk_on_exit() {
    local current old=
    current=$(trap -p EXIT)
    [ -z "$current" ] || { eval "set -- ${current#trap }"; old=$2; }
    case $old in *fulldisk_release*) return 0 ;; esac
    trap "fulldisk_release${old:+; $old}" EXIT
}
fulldisk() {
    local dir=$1
    release_mounts "$dir"
    mkdir -p "$dir" || return 1
    if ! mount -t tmpfs -o size=256k,mode=0755 tmpfs "$dir" 2>/dev/null; then
        echo "SKIP: the full-disk cases: this machine does not let the test mount a small filesystem (it needs root)"
        return 1
    fi
    fulldisk_mounts+=("$dir")
    fulldisk_on_exit
    dd if=/dev/zero of="$dir/.filler" bs=4k 2>/dev/null
    [ "$(df --output=avail -k "$dir" | tail -1 | tr -d ' ')" = 0 ]
}
