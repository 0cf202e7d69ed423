# ./run matrix: the Wine tier on each driver the plug-in is proven on
# (llvmpipe, softpipe, zink on lavapipe) and on llvmpipe with a 16-bit
# screen, one after the other on the build folder's Wine session (a new
# one for each colour depth), then one table:
# the driver, its renderer string, the programs passed and failed, and the
# known driver faults that the run met (each with its reproducer), and the
# verdict of valdorix-check on the same setup, whose known faults must be
# exactly the ones the Wine tier met there.
# The logs of each setup stay in BUILD/matrix/DRIVER-DEPTH/, the check's
# report in BUILD/matrix/DRIVER-DEPTH/check/.

# One setup, in a subshell of its own, which leaves the Wine session when
# it ends, whatever happens.
matrix_setup() {
    local driver=$1 depth=$2 dir=$3
    trap cleanup EXIT
    trap 'exit 130' INT TERM
    started_pids=()
    passed=0
    failed=0
    export VX_SCREEN_DEPTH=$depth
    use_driver "$driver"
    start_wine
    run_ctest "$win32" "${VX_WINE_JOBS:-4}"
    cp "$win32/Testing/Temporary/LastTest.log" "$dir/LastTest.log" 2>/dev/null || true
    printf '%s %s\n' "$passed" "$failed" >"$dir/counts"
    local status=0
    wine "$win32/valdorix-check.exe" --plugin "$(winepath -w "$win32/valdorix_opengl.dll")" \
        --out "$(winepath -w "$dir/check")" >"$dir/check.log" 2>&1 || status=$?
    echo "$status" >"$dir/check-status"
}

# The reasons of the known faults in a ctest log, and in a check's output,
# one a line, sorted: the two lists the matrix holds together.  Of the Wine
# tier's, those of the one list (tools/common/known_faults.h), whose
# reproducers are direct_gl tests; the soak's own mark is no check's.
matrix_tierfaults() {
    knownfaultlines "$1" | { grep -F '(reproducer: render_tests --gtest_filter=direct_gl.' || true; } |
        sed -E -e 's/^[^:]*: //' -e 's/ \(reproducer: [^)]*\)$//' | sort -u
}
matrix_checkfaults() {
    tr -d '\r' <"$1" 2>/dev/null |
        sed -n -E 's/^valdorix-check: known fault [a-z0-9_]+: present on this driver \((.*)\)$/\1/p' |
        sort -u
}

cmd_matrix() {
    local setups=("llvmpipe 24" "softpipe 24" "zink 24" "llvmpipe 16")
    local setup driver depth dir work start took status=0 counts renderer faults
    local nfaults line table=() details=() verdict tierfaults checkfaults
    local rowformat='| %-8s | %-6s | %-44.44s | %-22s | %-19s | %-22s |'
    [ $# -eq 0 ] || baduse "usage: ./run matrix"
    local drivers_defineonly=1
    # shellcheck source=test-drivers.sh
    . "$top/scripts/test-drivers.sh"
    # The build folder's Wine session ends with the run, however it ends.
    : >"$VX_RUN_TMP/stop-wine"
    deps
    build
    work=$build/matrix
    rm -rf "$work"
    mkdir -p "$work"
    start=$(date +%s)
    for setup in "${setups[@]}"; do
        read -r driver depth <<<"$setup"
        dir=$work/$driver-$depth
        mkdir -p "$dir"
        say "== matrix: $driver on a $depth-bit screen ($(( $(date +%s) - start )) s so far)"
        (matrix_setup "$driver" "$depth" "$dir") || true
    done
    took=$(( $(date +%s) - start ))

    for setup in "${setups[@]}"; do
        read -r driver depth <<<"$setup"
        dir=$work/$driver-$depth
        counts=$(cat "$dir/counts" 2>/dev/null || echo "0 1")
        read -r passed failed <<<"$counts"
        [ "$failed" = 0 ] || status=1
        renderer=$(grep -m1 -a '^renderer: ' "$dir/LastTest.log" 2>/dev/null | sed 's/^renderer: //')
        [ -n "$renderer" ] || { renderer="(not read)"; status=1; }
        faults=$(knownfaultlines "$dir/LastTest.log")
        nfaults=0
        [ -z "$faults" ] || nfaults=$(wc -l <<<"$faults")
        case $(cat "$dir/check-status" 2>/dev/null) in
        0) verdict="holds" ;;
        1) verdict="differs or fault shows" ;;
        *) verdict="could not run"; status=1 ;;
        esac
        tierfaults=$(matrix_tierfaults "$dir/LastTest.log")
        checkfaults=$(matrix_checkfaults "$dir/check.log")
        if [ "$tierfaults" != "$checkfaults" ]; then
            status=1
            verdict="$verdict, faults disagree"
            details+=("$driver, $depth-bit screen: the check's known faults are not the Wine tier's:")
            details+=("  check: ${checkfaults//$'\n'/; }" "  Wine tier: ${tierfaults//$'\n'/; }")
        fi
        table+=("$(printf "$rowformat" "$driver" "$depth-bit" "$renderer" \
            "$passed/$failed" "$nfaults" "$verdict")")
        if [ -n "$faults" ]; then
            details+=("$driver, $depth-bit screen:")
            while IFS= read -r line; do details+=("  $line"); done <<<"$faults"
        fi
    done
    printf '\n'
    printf "$rowformat\n" driver screen renderer "programs passed/failed" "known driver faults" \
        "valdorix-check"
    printf "$rowformat\n" -------- ------ "$(printf '%044d' 0 | tr 0 -)" \
        ---------------------- ------------------- ----------------------
    printf '%s\n' "${table[@]}"
    if [ ${#details[@]} -gt 0 ]; then
        printf '\nknown driver faults (expected failures, not counted as passes):\n'
        printf '%s\n' "${details[@]}"
    fi
    printf '\nrun: matrix of %d setups took %d s; logs in %s\n' "${#setups[@]}" "$took" "$work"
    [ $status = 0 ] || die "matrix: a setup failed"
}
