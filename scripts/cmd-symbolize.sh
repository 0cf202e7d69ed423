# ./run symbolize [--dll FILE] [--base ADDRESS] ADDRESS...
#
# Maps a crash address in a shipped (stripped) DLL to its function and
# source line, through the NAME.dll.debug file that the build leaves beside
# it.  An ADDRESS is hexadecimal, with or without 0x, in one of the forms a
# crash report gives:
#   NAME.dll+0x1a2b or +0x1a2b   an offset inside the DLL (Windows' "fault
#                                offset", Wine's "(+0x1a2b)")
#   0x6554170f                   an address with the DLL at its preferred
#                                base; with --base, the address the DLL was
#                                loaded at is taken instead
#   0x1a2b                       below the preferred base: an offset
# NAME.dll+... picks valdorix_capture.dll beside the default DLL when it is
# named so; --dll names any other build.  Exit statuses: symbolize_usage.

cmd_symbolize() {
    local dll="" base="" addresses=() arg
    while [ $# -gt 0 ]; do
        case $1 in
        --dll) [ $# -ge 2 ] && [ -n "$2" ] || symbolize_baduse "--dll needs a file"; dll=$2; shift 2 ;;
        --base) [ $# -ge 2 ] || symbolize_baduse "--base needs an address"; base=$2; shift 2 ;;
        -h | --help) symbolize_usage; return 0 ;;
        -*) symbolize_baduse "unknown option $1" ;;
        *) addresses+=("$1"); shift ;;
        esac
    done
    [ ${#addresses[@]} -gt 0 ] || symbolize_baduse "no address given"
    local python=/usr/bin/python3 release=$top/scripts/release.py
    [ -x $python ] || die "symbolize: $python is missing (./run deps installs python3)"
    local addr2line=i686-w64-mingw32-addr2line
    command -v $addr2line >/dev/null || die "symbolize: $addr2line is missing (./run deps)"
    if [ -n "$base" ]; then
        arg=$base
        base=$(symbolize_hex "$arg") || symbolize_baduse "--base '$arg' is not a hexadecimal address"
    fi

    local status=0 address file offset module value isoffset
    for address in "${addresses[@]}"; do
        module="" value=$address isoffset=0
        case $address in *+*) module=${address%%+*}; value=${address#*+}; isoffset=1 ;; esac
        if ! value=$(symbolize_hex "$value"); then
            symbolize_baduse "'$address' is not an address (hexadecimal, NAME.dll+0xOFFSET or +0xOFFSET)"
        fi
        file=$dll
        if [ -n "$file" ] && [ -n "$module" ]; then
            local named=${module,,} own
            own=$(basename "${file,,}")
            if [ "${named%.dll}" != "${own%.dll}" ]; then
                symbolize_baduse "'$address' is in $module, but --dll names $(basename "$file")"
            fi
        elif [ -z "$file" ]; then
            case ${module,,} in
            "" | valdorix_opengl | valdorix_opengl.dll) file=$win32/valdorix_opengl.dll ;;
            valdorix_capture | valdorix_capture.dll) file=$win32/valdorix_capture.dll ;;
            *) symbolize_baduse "'$address' is in $module, not one of our DLLs; name its build with --dll" ;;
            esac
        fi
        [ -f "$file" ] || { say "run: symbolize: no DLL at $file (./run build makes it, or name one with --dll)"; exit 2; }
        local layout debug imagebase imagesize
        layout=$($python "$release" layout "$file") || exit 2
        debug=$($python "$release" debugfile "$file") || exit 2
        imagebase=${layout% *} imagesize=${layout#* }
        if [ $isoffset = 1 ]; then
            offset=$value
        elif [ -n "$base" ]; then
            offset=$((value - base))
        elif [ "$value" -ge "$imagebase" ]; then
            offset=$((value - imagebase))
        else
            offset=$value
        fi
        if [ "$offset" -lt 0 ] || [ "$offset" -ge "$imagesize" ]; then
            say "run: symbolize: '$address' is not inside $(basename "$file"), whose image spans $(printf '%#x' "$imagesize") bytes from $(printf '%#x' "${base:-$imagebase}")"
            status=2; continue
        fi
        local line
        line=$($addr2line -f -i -C -p -e "$debug" "$(printf '%#x' $((imagebase + offset)))" |
            sed -e 's| at \./| at |' -e 's|(inlined by) \./|(inlined by) |') || exit 1
        printf '%s (%s+%#x): %s\n' "$address" "$(basename "$file")" "$offset" "$line"
    done
    return $status
}

# A hexadecimal number of up to 8 digits, as a decimal on stdout.
symbolize_hex() {
    local text=${1#0[xX]}
    [[ $text =~ ^[0-9a-fA-F]{1,8}$ ]] || return 1
    echo $((16#$text))
}

symbolize_usage() {
    cat >&2 <<'EOF'
usage: ./run symbolize [--dll FILE] [--base ADDRESS] ADDRESS...
  ADDRESS   NAME.dll+0xOFFSET, +0xOFFSET, or an address (at the preferred
            base, or at --base, the address the DLL was loaded at)
  --dll     the DLL the address is in (default build/win32/valdorix_opengl.dll);
            its NAME.dll.debug must lie beside it
EOF
    status_help "0 every address mapped to a source line" "1 addr2line failed" \
        "2 no such DLL, not a Windows image, a truncated one, its debug file missing or of another build, an address outside the DLL" \
        "64 an unknown option, no address, an address that is not hexadecimal or names another DLL than --dll"
}

symbolize_baduse() {
    say "run: symbolize: $1 (see ./run symbolize --help)"
    exit 64
}
