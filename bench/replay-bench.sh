#!/usr/bin/env bash
# The host's replay of a capture against the live session that made it, for
# ./run bench; sourced by scripts/cmd-bench.sh under its Wine.  Arguments:
# the win32 build folder, the native build folder, the JSON file to write.
#
# The live session is the host playing a generated call script through the
# capture (recording it) and, for its time, through the plug-in alone.
# replay_ratio: the host's play of the capture, from its records, over
# the live session; script_replay_ratio: the host's play of the capture's
# call script (valdorix-script's) over the live session; replay_images_ratio:
# the play of a capture of 60,000 distinct images over ten times that of
# one of 6,000.  Each time is the wall time of the host's process, the best
# of three rounds.
replay_bench() {
    local win32=$1 native=$2 json=$3 work
    work=$(mktemp -d)
    # best SECONDS-VARIABLE COMMAND...: the least wall time of three runs.
    best() {
        local name=$1 least='' t0 t1 t round
        shift
        for round in 1 2 3; do
            t0=$(date +%s.%N)
            "$@" >"$work/last.out" 2>&1 || { cat "$work/last.out" >&2; return 1; }
            t1=$(date +%s.%N)
            t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", b - a }')
            if [ -z "$least" ] || awk -v t="$t" -v l="$least" 'BEGIN { exit !(t < l) }'; then least=$t; fi
        done
        printf -v "$name" '%s' "$least"
    }
    host() { wine "$win32/valdorix-host.exe" "$@"; }
    record() {  # SCRIPT FOLDER
        VALDORIX_CAPTURE_FOLDER="Z:$2" VALDORIX_CAPTURE_LOG="Z:$2.log" \
            host --plugin "$win32/valdorix_capture.dll" --out "$work/live-rec" "$1" >"$2.out" 2>&1 ||
            { cat "$2.out" >&2; return 1; }
    }
    python3 "$top/bench/replay_session.py" session "$work/session.vxs" &&
        python3 "$top/bench/replay_session.py" images 6000 "$work/i6.vxs" &&
        python3 "$top/bench/replay_session.py" images 60000 "$work/i60.vxs" || return 1
    record "$work/session.vxs" "$work/session" || return 1
    record "$work/i6.vxs" "$work/i6" || return 1
    record "$work/i60.vxs" "$work/i60" || return 1
    mkdir -p "$work/text"
    "$native/tools/capture/valdorix-script" "$work/session/capture.vxc" >"$work/text/session.vxs" || return 1
    local live direct text six sixty
    best live host --out "$work/o-live" "$work/session.vxs" || return 1
    best direct host --out "$work/o-direct" "$work/session/capture.vxc" || return 1
    best text host --out "$work/o-text" "$work/text/session.vxs" || return 1
    best six host --out "$work/o-6" "$work/i6/capture.vxc" || return 1
    best sixty host --out "$work/o-60" "$work/i60/capture.vxc" || return 1
    printf 'replay: live %s s, capture played %s s, its script %s s; 6,000 images %s s, 60,000 %s s\n' \
        "$live" "$direct" "$text" "$six" "$sixty" >&2
    awk -v l="$live" -v d="$direct" -v t="$text" -v s="$six" -v x="$sixty" 'BEGIN {
        printf "{\"live_s\": %.3f, \"replay_s\": %.3f, \"script_replay_s\": %.3f, ", l, d, t
        printf "\"images_6000_s\": %.3f, \"images_60000_s\": %.3f, ", s, x
        printf "\"replay_ratio\": %.3f, \"script_replay_ratio\": %.3f, \"replay_images_ratio\": %.3f}\n",
            d / l, t / l, x / (10 * s) }' >"$json"
    rm -rf "$work"
}
