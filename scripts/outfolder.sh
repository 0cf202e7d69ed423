# Sourced by the commands that write their results into a folder of their
# own (compare, inspect).  They write only into a new folder or an empty
# one, so that nothing of the user's is overwritten, and delete nothing.
. "$top/scripts/winepaths.sh"

# outfolder_prepare COMMAND OUT SCRIPT [DLL...]: the folder chosen (in
# $outfolder), the paths of the play checked for Wine, then the folder
# created; anything amiss is refused with status 2.
outfolder_prepare() {
    local command=$1 out=$2 script=$3
    shift 3
    outfolder_choose "$command" "$out"
    winepath_checkrun "$command" "$script" "$outfolder" "$@"
    outfolder_make "$command"
}

# outfolder_choose COMMAND OUT: the folder, in $outfolder: OUT, or without
# one a new out/COMMAND-YYYYMMDD-HHMMSS (-2, -3, ... when that is taken;
# outfolder_make makes it the run's own against runs at the same time).
# A path that is not a folder, or a folder that is not empty, is refused
# with status 2.
outfolder_default=0
outfolder_choose() {
    local command=$1 n
    outfolder=$2
    if [ -z "$outfolder" ]; then
        outfolder_stamp=$top/out/$command-$(date +%Y%m%d-%H%M%S)
        outfolder=$outfolder_stamp
        outfolder_default=1
        n=1
        while [ -e "$outfolder" ]; do
            n=$((n + 1))
            outfolder=$outfolder_stamp-$n
        done
        return 0
    fi
    if [ -e "$outfolder" ] || [ -L "$outfolder" ]; then
        [ -d "$outfolder" ] || outfolder_refuse "$command" "--out $outfolder is not a folder"
        [ -z "$(ls -A -- "$outfolder")" ] ||
            outfolder_refuse "$command" "--out $outfolder is not empty: give a new or an empty folder"
    fi
}

# outfolder_make COMMAND: creates $outfolder, or refuses (status 2) when it
# cannot be written into.  A default folder is made by this run alone
# (-2, -3, ... when another run made that name first), and the run says
# which it is.
outfolder_make() {
    local n=1
    if [ $outfolder_default = 1 ]; then
        mkdir -p -- "$(dirname -- "$outfolder")" ||
            outfolder_refuse "$1" "cannot make the folder $(dirname -- "$outfolder")"
        until mkdir -- "$outfolder" 2>/dev/null; do
            [ -e "$outfolder" ] || outfolder_refuse "$1" "cannot make the folder $outfolder"
            n=$((n + 1))
            outfolder=$outfolder_stamp-$n
        done
        say "$1: writing into $outfolder"
    fi
    mkdir -p -- "$outfolder" && [ -w "$outfolder" ] && [ -x "$outfolder" ] ||
        outfolder_refuse "$1" "cannot write into the folder $outfolder"
}

outfolder_refuse() {
    say "run: $1: $2"
    exit 2
}
