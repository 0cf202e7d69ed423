# ./run reports [--out DIR] REPORT...: the reports of valdorix-check (report
# folders or report.json files) as one table per driver, in DIR (a new
# out/reports-YYYYMMDD-HHMMSS by default): drivers.md and reports.html.
# The reader is tools/reports/reports.py.
. "$top/scripts/outfolder.sh"

cmd_reports() {
    local out= args=()
    while [ $# -gt 0 ]; do
        case $1 in
        -h | --help)
            cat >&2 <<'EOF2'
usage: ./run reports [--out DIR] REPORT...: valdorix-check's reports (folders or
      report.json files) as one table per driver, into DIR/drivers.md and DIR/reports.html
EOF2
            status_help "0 every report read" "1 a file could not be written" \
                "2 a report was skipped, named with the reason; the tables hold the others" 64
            return 0 ;;
        --out) [ $# -ge 2 ] || baduse "reports: --out needs a folder"; out=$2; shift 2 ;;
        --out=*) out=${1#--out=}; shift ;;
        --) shift; args+=("$@"); break ;;
        -*) [ -e "$1" ] || baduse "reports: unknown option '$1' (usage: ./run reports [--out DIR] REPORT...)"
            args+=("$1"); shift ;;
        *) args+=("$1"); shift ;;
        esac
    done
    [ ${#args[@]} -gt 0 ] || baduse "reports: no reports given (usage: ./run reports [--out DIR] REPORT...)"
    outfolder_choose reports "$out"
    /usr/bin/python3 "$top/tools/reports/reports.py" --out "$outfolder" -- "${args[@]}"
}
