# ./run demo: plays every scene in scenes/ through the plug-in into out/demo/
# and composes out/demo/contact-sheet.png, a labelled cell for each frame.

cmd_demo() {
    local out=out/demo items=() failed=0 scene name env note log tag path size caption frame
    [ $# -eq 0 ] || baduse "usage: ./run demo"
    deps
    build >&2
    start_wine

    cd "$top"
    mkdir -p "$out"
    rm -f "$out"/*.png
    for scene in scenes/*.vxs; do
        name=$(basename "$scene" .vxs)
        # NAME.singleunit.vxs plays on a driver without ARB multitexture, where
        # the plug-in falls back to one unit; its frames say so on the sheet.
        env=()
        note=
        case $name in
        *.singleunit)
            name=${name%.singleunit}
            env=(MESA_EXTENSION_OVERRIDE=-GL_ARB_multitexture)
            note=" (single unit)"
            ;;
        esac
        log=$(env "${env[@]}" wine "$win32/valdorix-host.exe" --out "$out" \
            --prefix "$name-" "$scene") || { say "run: demo: $scene failed"; failed=1; }
        while read -r tag path size caption; do
            [ "$tag" = "frame:" ] || continue
            frame=$(basename "$path" .png)
            printf '%s\n' "$top/$path"
            items+=("$name/${frame#"$name"-}$note::$caption=$path")
        done <<<"${log//$'\r'/}"
    done
    [ ${#items[@]} -gt 0 ] || die "demo: no frames were written"
    wine "$win32/valdorix-host.exe" --sheet "$out/contact-sheet.png" --columns 4 \
        "${items[@]}" >/dev/null || die "demo: the contact sheet could not be made"
    printf '%s\n' "$top/$out/contact-sheet.png"
    [ $failed = 0 ] || die "demo: a scene failed (see above)"
}
