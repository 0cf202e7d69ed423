# Sourced by the commands that hand paths to the Windows programs under
# Wine (play, compare, inspect, reduce).
#
# winepath_check WHAT PATH: Wine maps each Unix name to a Windows one, and
# a name that holds " * ? < > | \ or : or ends in a dot or a space has no
# Windows spelling of its own: Wine gives it a mangled short name, or drops
# the dot or space, so the program would read or write another file than
# the one typed.  Such a path, or a working folder like it, is refused with
# the reason, status 2, before anything plays.
winepath_check() {
    local what=$1 path part rest
    path=$(realpath -m -- "$2")
    rest=${path#/}
    while [ -n "$rest" ]; do
        part=${rest%%/*}
        [ "$part" = "$rest" ] && rest= || rest=${rest#*/}
        case $part in
        *[\"*?\<\>\|\\:]*)
            winepath_refuse "$what" "$path" "the name '$part' holds one of \" * ? < > | \\ :" ;;
        *. | *' ')
            winepath_refuse "$what" "$path" "the name '$part' ends in a dot or a space, which Windows drops" ;;
        esac
    done
}

# winepath_inputs USAGE SCRIPT [DLL...]: the script and the plug-ins are
# files, or the command's USAGE function says which is not (status 64).
winepath_inputs() {
    local usage=$1 script=$2 dll
    shift 2
    [ -f "$script" ] || "$usage" "no script $script"
    for dll in "$@"; do
        [ -f "$dll" ] || "$usage" "no plug-in $dll"
    done
}

# winepath_checkrun COMMAND SCRIPT OUT [DLL...]: the paths of a play (its
# script, its output folder, its plug-ins) and the working folder.
winepath_checkrun() {
    local command=$1 script=$2 out=$3 dll
    shift 3
    winepath_check "$command: the script" "$script"
    winepath_check "$command: --out" "$out"
    winepath_check "$command: the working folder" "$PWD"
    for dll in "$@"; do
        winepath_check "$command: --plugin" "$dll"
    done
}

winepath_refuse() {
    say "run: $1 $2: Wine cannot name this path as typed ($3); rename it"
    exit 2
}
