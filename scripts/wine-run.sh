#!/usr/bin/env bash
# Runs a Windows program under Wine with its standard output and error passed on through
# files: ctest runs the Windows test programs through it, and scripts/windows-check.sh
# its other Wine runs.
#
# Wine starts helper processes (a console host for each console program started without
# a console) that inherit the Unix standard output and error of the program that started
# them, and now and then outlive it by minutes. On a pipe they keep its reader (ctest, a
# shell's $(...)) waiting for the end of the output long after the program has ended: a
# test that passed would hang the whole run. A file they may hold at no cost.
#
#   bash scripts/wine-run.sh PROGRAM.exe [ARG...]
#
# WINE_RUN_TIMEOUT (seconds, 900 unless set) bounds the run: a program still running then
# is killed and the run fails with status 124, after what it printed.
set -uo pipefail

files=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-wine-run.XXXXXX") || exit 125
trap 'rm -rf "$files"' EXIT

timeout --kill-after=10 "${WINE_RUN_TIMEOUT:-900}" /usr/lib/wine/wine64 "$@" \
    </dev/null >"$files/out" 2>"$files/err"
status=$?
cat "$files/out"
cat "$files/err" >&2
if [ "$status" = 124 ]; then
    echo "wine-run: $1 was still running after ${WINE_RUN_TIMEOUT:-900} s and was killed" >&2
fi
exit "$status"
