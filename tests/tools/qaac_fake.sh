#!/bin/sh
# Stands in for qaac, installed under a name such as "qaac64.exe". Answers "--check" by
# printing "$0.stderr" to standard error and then "$0.stdout" to standard output (each
# when present), after sleeping "$0.sleep" seconds when that file exists, and exits with
# the status in "$0.status" (0 without one). Only shell built-ins print, so it also runs
# under a PATH that holds nothing but the test's own programs.
if [ "$#" -ne 1 ] || [ "$1" != "--check" ]; then
    echo "unexpected arguments: $*" >&2
    exit 2
fi
emit() {
    [ -f "$1" ] || return 0
    line=
    while IFS= read -r line; do printf '%s\n' "$line"; done < "$1"
    printf '%s' "$line"  # a last line without a line end
}
if [ -f "$0.sleep" ]; then read -r seconds < "$0.sleep"; sleep "$seconds"; fi
emit "$0.stderr" >&2
emit "$0.stdout"
status=0
if [ -f "$0.status" ]; then read -r status < "$0.status"; fi
exit "$status"
