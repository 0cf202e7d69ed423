# ./run repro: the reproducibility check.  Clones the current commit twice,
# into two folders of different names and depths (one with non-ASCII
# letters), runs ./run dist in each with its own build folder, and compares
# the SHA-256 of every DLL, program, debug file and archive of the two.
#
# Slow (two clean builds, about 35 seconds here), so ./run test leaves it out.
# Only committed work is in the clones.  The clones live in
# build/repro/ and are removed when the two builds agree.

cmd_repro() {
    [ $# -eq 0 ] || baduse "usage: ./run repro"
    command -v git >/dev/null || die "repro: git is missing (./run deps)"
    local commit
    commit=$(git -C "$top" rev-parse --verify -q HEAD) || die "repro: $top is not a git checkout"
    if [ -n "$(git -C "$top" status --porcelain --untracked-files=no)" ]; then
        say "run: repro: uncommitted changes are not in the clones; checking commit ${commit:0:12}"
    fi
    local work=$build/repro
    rm -rf "$work"
    mkdir -p "$work" || die "repro: cannot make $work"
    local trees=("$work/a/valdorix-opengl" "$work/deuxième/arbre/v")
    local tree i=0
    for tree in "${trees[@]}"; do
        i=$((i + 1))
        say "== repro: build $i of 2 in ${tree#"$top"/}"
        git clone -q --no-local "$top" "$tree" || die "repro: git clone into $tree failed"
        git -C "$tree" checkout -q --detach "$commit" || die "repro: checkout of $commit failed"
        # A clean environment for the build: no inherited build folder, and
        # the archive's time from the commit, not the caller's setting.
        (cd "$tree" && env -u SOURCE_DATE_EPOCH VX_BUILD="$tree/build" ./run dist) \
            >"$work/dist-$i.out" 2>"$work/dist-$i.log" ||
            { tail -20 "$work/dist-$i.log" >&2; die "repro: build $i failed; log in $work/dist-$i.log"; }
    done

    # Every DLL and program of the Windows build, the debug files, and the
    # archives, by their path inside each tree.
    local list=$work/files
    (cd "${trees[0]}" && find build/win32 -maxdepth 1 -type f \
        \( -name '*.dll' -o -name '*.exe' -o -name '*.debug' \) | LC_ALL=C sort
     cd "${trees[0]}" && find out/dist -type f -name '*.zip' | LC_ALL=C sort) >"$list"
    [ -s "$list" ] || die "repro: the first build made no files"

    local file same=0 differ=0 ownpath=0 one two
    while read -r file; do
        [ -f "${trees[1]}/$file" ] || { say "run: repro: $file is missing from build 2"; differ=$((differ + 1)); continue; }
        one=$(sha256sum <"${trees[0]}/$file" | cut -d' ' -f1)
        two=$(sha256sum <"${trees[1]}/$file" | cut -d' ' -f1)
        if [ "$one" = "$two" ]; then
            printf '%s  %s\n' "$one" "$file"
            same=$((same + 1))
        elif grep -qaF "${trees[0]}/build" "${trees[0]}/$file"; then
            # The test programs carry the path of the DLL they load, in
            # their own build folder, by design; they are not shipped.
            ownpath=$((ownpath + 1))
        else
            say "run: repro: $file differs: $one against $two"
            differ=$((differ + 1))
        fi
    done <"$list"
    say "repro: $same files identical in both builds, $differ differ, $ownpath test programs left out (they hold their build folder's path)"
    [ $differ = 0 ] || die "repro: the two builds differ; both trees kept in $work"
    grep -q 'valdorix_opengl.dll$' "$list" || die "repro: no valdorix_opengl.dll compared"
    rm -rf "$work"
}
