# ./run dist: builds, then writes out/dist/valdorix-opengl-VERSION-win32.zip
# (the two DLLs, valdorix-check.exe, INSTALL.txt, CHANGES, LICENSE,
# SHA256SUMS) and, for us, valdorix-opengl-VERSION-win32-symbols.zip with
# their debug files (./run symbolize reads the DLLs').  VERSION comes from
# include/valdorix_version.h.
#
# The archives depend only on the commit: fixed member order, every member
# dated at the commit's time (SOURCE_DATE_EPOCH overrides it), no owner or
# permission data.  So a tree with uncommitted changes (untracked files
# included) is refused before anything is built: its archive would carry
# the commit's date and not its contents.  The DLLs are checked as they come out of the archive.
# Prints each archive's SHA-256 on stdout.

# Each shipped DLL: what it may import, and the exports it has beyond the
# 38 (by name only).  ./run dist checks the DLLs it unpacks against these;
# the release tests check the built DLLs the same way (dist_checkdll).
dist_shipped=(
    "valdorix_opengl.dll|KERNEL32.dll,USER32.dll,GDI32.dll,OPENGL32.dll,GLU32.dll,msvcrt.dll|"
    "valdorix_capture.dll|KERNEL32.dll,USER32.dll,msvcrt.dll|valdorix_capture_marker"
)

# dist_checkdll FOLDER ENTRY: the DLL of one dist_shipped entry in FOLDER.
dist_checkdll() {
    local dll allowed byname
    IFS='|' read -r dll allowed byname <<<"$2"
    /usr/bin/python3 "$top/scripts/release.py" check "$1/$dll" "$allowed" \
        "$top/include/valdorix_exports.h" ${byname:+"$byname"}
}

cmd_dist() {
    [ $# -eq 0 ] || baduse "usage: ./run dist"
    local python=/usr/bin/python3 release=$top/scripts/release.py
    dist_clean
    deps
    build >&2

    local version
    version=$(dist_version) || die "dist: no version in include/valdorix_version.h"
    # The first entry of CHANGES is this version's.
    grep -m1 -E '^[0-9]+\.[0-9]+\.[0-9]+ ' "$top/CHANGES" | grep -q "^$version " ||
        die "dist: the first entry of CHANGES is not $version"

    local epoch=${SOURCE_DATE_EPOCH:-}
    if [ -z "$epoch" ]; then
        epoch=$(git -C "$top" log -1 --format=%ct 2>/dev/null) || epoch=""
        # Outside a git checkout: 1980-01-01, the first time a zip can hold.
        [ -n "$epoch" ] || epoch=315532800
    fi
    [[ $epoch =~ ^[0-9]+$ ]] || die "dist: SOURCE_DATE_EPOCH '$epoch' is not a number of seconds"

    local out=$top/out/dist stage=$build/dist
    local name=valdorix-opengl-$version-win32
    mkdir -p "$out" || die "dist: cannot make $out"
    [ -d "$out" ] || die "dist: $out is not a folder"
    # The stage lives in the build folder and holds only what this command
    # puts there.
    rm -rf "$stage"
    mkdir -p "$stage/archive" "$stage/symbols" "$stage/check"

    dist_write "$stage" "$out/$name.zip" "$version" "$epoch"
    local members=("${dist_members[@]}") member
    $python "$release" zip "$out/$name-symbols.zip" "$epoch" \
        "$stage/symbols/valdorix_opengl.dll.debug" "$stage/symbols/valdorix_capture.dll.debug" \
        "$stage/symbols/valdorix-check.exe.debug" ||
        die "dist: writing $out/$name-symbols.zip failed"

    # What a user unpacks: every member as summed, and DLLs in shipped form.
    for member in "${members[@]}"; do
        $python "$release" unzip "$out/$name.zip" "$member" "$stage/check/$member" ||
            die "dist: $member cannot be read back from the archive"
    done
    (cd "$stage/check" && sha256sum --quiet -c SHA256SUMS) >&2 ||
        die "dist: the archive's members do not match its SHA256SUMS"
    local entry
    for entry in "${dist_shipped[@]}"; do
        dist_checkdll "$stage/check" "$entry" >&2 || die "dist: ${entry%%|*} fails its checks"
    done

    local file
    for file in "$out/$name.zip" "$out/$name-symbols.zip"; do
        printf '%s  %s\n' "$(sha256sum <"$file" | cut -d' ' -f1)" "${file#"$top"/}"
    done
}

# dist_write STAGE ARCHIVE VERSION EPOCH: the built files staged in
# STAGE/archive and STAGE/symbols, and the archive written from them; the
# members' names in dist_members.  The release tests make an archive with
# it too, from a tree that need not be committed.
dist_write() {
    local stage=$1 zip=$2 version=$3 epoch=$4 dll member paths=()
    local python=/usr/bin/python3 release=$top/scripts/release.py
    for dll in valdorix_opengl.dll valdorix_capture.dll valdorix-check.exe; do
        cp "$win32/$dll" "$stage/archive/" || die "dist: $win32/$dll is missing"
        cp "$win32/$dll.debug" "$stage/symbols/" || die "dist: $win32/$dll.debug is missing"
    done
    # Plain text for Windows: CRLF line ends.
    sed "s/@VERSION@/$version/g; s/\$/\r/" "$top/INSTALL.txt" >"$stage/archive/INSTALL.txt"
    sed 's/$/\r/' "$top/CHANGES" >"$stage/archive/CHANGES"
    sed 's/$/\r/' "$top/LICENSE" >"$stage/archive/LICENSE"
    dist_members=(valdorix_opengl.dll valdorix_capture.dll valdorix-check.exe INSTALL.txt CHANGES LICENSE)
    # In the form that sha256sum -c reads.
    (cd "$stage/archive" && sha256sum "${dist_members[@]}") >"$stage/archive/SHA256SUMS"
    dist_members+=(SHA256SUMS)
    for member in "${dist_members[@]}"; do paths+=("$stage/archive/$member"); done
    $python "$release" zip "$zip" "$epoch" "${paths[@]}" || die "dist: writing $zip failed"
}

# Refuses, with status 2, a git checkout whose files differ from its
# commit, naming the first few; a tree outside git has nothing to compare.
dist_clean() {
    local changes n
    git -C "$top" rev-parse --verify -q HEAD >/dev/null 2>&1 || return 0
    changes=$(git -C "$top" status --porcelain --untracked-files=all 2>/dev/null) ||
        { say "run: dist: git cannot read the state of $top"; exit 2; }
    [ -n "$changes" ] || return 0
    n=$(wc -l <<<"$changes")
    say "run: dist: the tree has $n uncommitted change(s), and an archive is made of a commit only:"
    head -5 <<<"$changes" | sed 's/^/  /' >&2
    [ "$n" -le 5 ] || say "  ... and $((n - 5)) more"
    say "run: dist: commit them (or stash them) first; ./run repro shows that a commit gives the same bytes"
    exit 2
}

# "1.0.2" from the four lines of include/valdorix_version.h.
dist_version() {
    local header=$top/include/valdorix_version.h part parts=()
    for part in MAJOR MINOR PATCH; do
        parts+=("$(sed -n "s/^#define VX_VERSION_$part \([0-9][0-9]*\)\$/\1/p" "$header")")
    done
    [ -n "${parts[0]}" ] && [ -n "${parts[1]}" ] && [ -n "${parts[2]}" ] || return 1
    echo "${parts[0]}.${parts[1]}.${parts[2]}"
}
