#!/usr/bin/env bash
# The built DLLs in their shipped form, checked as ./run dist checks the
# DLLs it unpacks from its archive (scripts/cmd-dist.sh, dist_shipped): the
# 38 exports at their ordinals and only the names allowed beyond them, the
# allowed imports only, GUI subsystem, no time stamp, stripped, linked to
# the debug file.  A change to a DLL that dist would refuse fails here,
# where the tests see it, and not first when a release is made.
#
#   shipped-test.sh TOP FOLDER-OF-THE-DLLS
set -uo pipefail
top=$1 dlls=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# shellcheck source=../../../scripts/cmd-dist.sh
. "$top/scripts/cmd-dist.sh"
[ ${#dist_shipped[@]} -gt 0 ] || fail "scripts/cmd-dist.sh names no shipped DLL"
for entry in "${dist_shipped[@]}"; do
    out=$(dist_checkdll "$dlls" "$entry" 2>&1) || fail "${entry%%|*}: $out"
done
[ $failures = 0 ] && echo "shipped: ${#dist_shipped[@]} DLLs pass the checks of ./run dist"
[ $failures = 0 ]
