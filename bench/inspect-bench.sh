#!/usr/bin/env bash
# ./run inspect of a frame of 20,000 batches at 640x480 (quads of 2 to 41
# pixels a side, tests/wine/inspect/quads.awk) against ./run play of the
# same script, for ./run bench; sourced by scripts/cmd-bench.sh under its
# Wine.  Arguments: the win32 build folder, the JSON file to write.
#   inspect_play_ratio   ./run inspect over ./run play, each the least
#                        wall time of three rounds (goal: at most 3)
#   two_builds_ratio     ./run inspect of two builds (the plug-in and the
#                        one whose third batch is wrong) over one (goal:
#                        at most 2)
#   page_mb              the page's files: index.html, data*.js, plain.js,
#                        source.js, frames/ (goal: at most 10)
#   ready_s, renderer_mb headless chromium from opening the page until it
#                        can be stepped (goal: 1 s for 10,000 batches), and
#                        its renderer's resident memory then (goal: under
#                        400 MB), from tests/wine/inspect/browser.py figures
inspect_bench() {
    local win32=$1 json=$2 work n=20000 play one two page ready rss heap out
    local faulty=$win32/tests/wine/inspect/valdorix_thirdbatch.dll
    work=$(mktemp -d -p "${VX_RUN_TMP:-/tmp}")
    awk -v n=$n -f "$top/tests/wine/inspect/quads.awk" >"$work/quads.vxs"
    # least VARIABLE NAME COMMAND...: the least wall time of three rounds,
    # each into a new folder $work/NAME-ROUND.
    least() {
        local variable=$1 name=$2 best='' t0 t round
        shift 2
        for round in 1 2 3; do
            t0=$(date +%s.%N)
            "$@" --out "$work/$name-$round" >"$work/$name.out" 2>&1 </dev/null ||
                { cat "$work/$name.out" >&2; return 1; }
            t=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.3f", b - a }')
            if [ -z "$best" ] || awk -v t="$t" -v l="$best" 'BEGIN { exit !(t < l) }'; then best=$t; fi
        done
        printf -v "$variable" '%s' "$best"
    }
    least play play "$top/run" play "$work/quads.vxs" || { rm -rf "$work"; return 1; }
    least one one "$top/run" inspect "$work/quads.vxs" || { rm -rf "$work"; return 1; }
    least two two "$top/run" inspect "$work/quads.vxs" --plugin "$win32/valdorix_opengl.dll" --plugin "$faulty" ||
        { rm -rf "$work"; return 1; }
    page=$(du -cb "$work/one-1/index.html" "$work/one-1"/data*.js "$work/one-1/plain.js" "$work/one-1/source.js" "$work/one-1/frames" |
        tail -1 | cut -f1)
    out=$(/usr/bin/python3 "$top/tests/wine/inspect/browser.py" figures "$work/one-1/index.html" $n) ||
        { echo "$out" >&2; rm -rf "$work"; return 1; }
    read -r ready rss heap < <(sed -nE 's/^figures: ready in ([0-9.]+) s; renderer resident ([0-9]+) MB .*heap ([0-9]+) MB$/\1 \2 \3/p' <<<"$out")
    [ -n "$heap" ] || { echo "inspect bench: no figures in: $out" >&2; rm -rf "$work"; return 1; }
    awk -v n=$n -v p="$play" -v o="$one" -v t="$two" -v b="$page" -v r="$ready" -v m="$rss" -v h="$heap" 'BEGIN {
        printf "inspect: %d batches: ./run play %.2f s, ./run inspect %.2f s (%.1f times, goal 3), two builds %.2f s (%.2f times one, goal 2)\n",
            n, p, o, o / p, t, t / o > "/dev/stderr"
        printf "inspect: the page %.1f MB (goal 10), ready in chromium in %.2f s (goal %.1f), its renderer %d MB (goal under 400), JavaScript heap %d MB\n",
            b / 1e6, r, n / 10000, m, h > "/dev/stderr"
        printf "{\"batches\": %d, \"play_s\": %.3f, \"inspect_s\": %.3f, \"inspect_play_ratio\": %.3f, ", n, p, o, o / p
        printf "\"two_builds_s\": %.3f, \"two_builds_ratio\": %.3f, \"page_mb\": %.2f, ", t, t / o, b / 1e6
        printf "\"ready_s\": %.2f, \"renderer_mb\": %d, \"js_heap_mb\": %d}\n", r, m, h }' >"$json"
    rm -rf "$work"
}
