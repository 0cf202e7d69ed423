# Sourced by the commands that hand paths to the Windows programs under
# Wine (play, compare, reduce).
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

winepath_refuse() {
    say "run: $1 $2: Wine cannot name this path as typed ($3); rename it"
    exit 2
}
