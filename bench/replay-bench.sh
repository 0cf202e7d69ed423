#!/usr/bin/env bash
# The host's replay of a capture against the live session that made it, for
# ./run bench; sourced by scripts/cmd-bench.sh under its Wine.  Arguments:
# the win32 build folder, the native build folder, the JSON file to write.
#
# The live session is bench/replaylive.cpp, a host that makes its calls
# directly: 300 frames, 2.4 M vertices, 1,200 distinct 64x64 images.  It
# is recorded once through the capture, then timed through the plug-in.
#   replay_ratio          the host's play of the capture, from its records,
#                         over the live session
#   script_replay_ratio   the host's play of the capture's call script
#                         (valdorix-script's) over the live session
#   replay_images_ratio   the play of a capture of 60,000 distinct 8x8
#                         images over ten times that of one of 6,000
# Each time is the wall time of its Wine process, the least of three rounds;
# for the two captures of many images, whose plays are short beside Wine's
# start, the host's own figure for its play ("played ... in S s").
replay_bench() {
    local win32=$1 native=$2 json=$3 work
    work=$(mktemp -d)
    # best VARIABLE COMMAND...: the least wall time of three runs.
    best() {
        local name=$1 least='' t0 t1 t round
        shift
        for round in 1 2 3; do
            t0=$(date +%s.%N)
            "$@" >"$work/last.out" 2>&1 || { cat "$work/last.out" >&2; return 1; }
            t1=$(date +%s.%N)
            t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
            [ "$own" = 0 ] || t=$(tr -d '\r' <"$work/last.out" | sed -nE 's/^played .* in ([0-9.]+) s$/\1/p')
            [ -n "$t" ] || { echo "replay bench: no time in: $(tail -2 "$work/last.out")" >&2; return 1; }
            if [ -z "$least" ] || awk -v t="$t" -v l="$least" 'BEGIN { exit !(t < l) }'; then least=$t; fi
        done
        printf -v "$name" '%s' "$least"
    }
    host() { wine "$win32/valdorix-host.exe" "$@"; }
    live() { wine "$win32/replaylive.exe" "$@"; }
    record() {  # FOLDER ARGUMENTS...
        local folder=$1
        shift
        VALDORIX_CAPTURE_FOLDER="Z:$folder" VALDORIX_CAPTURE_LOG="Z:$folder.log" \
            live "$win32/valdorix_capture.dll" "$@" >"$folder.out" 2>&1 ||
            { cat "$folder.out" >&2; return 1; }
    }
    record "$work/session" || return 1
    record "$work/i6" images 6000 || return 1
    record "$work/i60" images 60000 || return 1
    mkdir -p "$work/text"
    "$native/tools/capture/valdorix-script" "$work/session/capture.vxc" >"$work/text/session.vxs" ||
        return 1
    local direct text six sixty session own=0
    best session live "$win32/valdorix_opengl.dll" || return 1
    best direct host --out "$work/o-direct" "$work/session/capture.vxc" || return 1
    best text host --out "$work/o-text" "$work/text/session.vxs" || return 1
    own=1
    best six host --out "$work/o-6" "$work/i6/capture.vxc" || return 1
    best sixty host --out "$work/o-60" "$work/i60/capture.vxc" || return 1
    printf 'replay: live session %s s, its capture played %s s, its script %s s; a capture of 6,000 images %s s, of 60,000 %s s\n' \
        "$session" "$direct" "$text" "$six" "$sixty" >&2
    awk -v l="$session" -v d="$direct" -v t="$text" -v s="$six" -v x="$sixty" 'BEGIN {
        printf "{\"live_s\": %.3f, \"replay_s\": %.3f, \"script_replay_s\": %.3f, ", l, d, t
        printf "\"images_6000_s\": %.3f, \"images_60000_s\": %.3f, ", s, x
        printf "\"replay_ratio\": %.3f, \"script_replay_ratio\": %.3f, \"replay_images_ratio\": %.3f}\n",
            d / l, t / l, x / (10 * s) }' >"$json"
    rm -rf "$work"
}
