# ./run demo: plays every scene in scenes/ through the plug-in into out/demo/
# and composes out/demo/contact-sheet.png, a labelled cell for each frame.
[ $# -eq 0 ] || die "usage: ./run demo"
deps
build >&2
start_wine

demo_out=out/demo
cd "$top"
mkdir -p "$demo_out"
rm -f "$demo_out"/*.png
demo_items=()
demo_failed=0
for demo_scene in scenes/*.vxs; do
    demo_name=$(basename "$demo_scene" .vxs)
    # NAME.singleunit.vxs plays on a driver without ARB multitexture, where
    # the plug-in falls back to one unit; its frames say so on the sheet.
    demo_env=()
    demo_note=
    case $demo_name in
    *.singleunit)
        demo_name=${demo_name%.singleunit}
        demo_env=(MESA_EXTENSION_OVERRIDE=-GL_ARB_multitexture)
        demo_note=" (single unit)"
        ;;
    esac
    demo_log=$(env "${demo_env[@]}" wine "$win32/valdorix-host.exe" --out "$demo_out" \
        --prefix "$demo_name-" "$demo_scene") || { say "run: demo: $demo_scene failed"; demo_failed=1; }
    while read -r demo_tag demo_path demo_size demo_caption; do
        [ "$demo_tag" = "frame:" ] || continue
        demo_frame=$(basename "$demo_path" .png)
        printf '%s\n' "$top/$demo_path"
        demo_items+=("$demo_name/${demo_frame#"$demo_name"-}$demo_note::$demo_caption=$demo_path")
    done <<<"${demo_log//$'\r'/}"
done
[ ${#demo_items[@]} -gt 0 ] || die "demo: no frames were written"
wine "$win32/valdorix-host.exe" --sheet "$demo_out/contact-sheet.png" --columns 4 \
    "${demo_items[@]}" >/dev/null || die "demo: the contact sheet could not be made"
printf '%s\n' "$top/$demo_out/contact-sheet.png"
[ $demo_failed = 0 ] || die "demo: a scene failed (see above)"
