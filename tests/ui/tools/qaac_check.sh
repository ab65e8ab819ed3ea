#!/bin/sh
# Stands in for qaac, installed under a name such as "qaac64.exe". Each run appends a line
# to "$0.runs". While "$0.gated" exists it waits for "$0.go" (at most 20 s) before it
# answers. It reports a CoreAudioToolbox version on standard error when
# "CoreAudioToolbox.dll" lies beside it, else an error; then it creates "$0.done".
echo "$*" >> "$0.runs"
if [ -e "$0.gated" ]; then
    i=0
    while [ ! -e "$0.go" ] && [ "$i" -lt 200 ]; do sleep 0.1; i=$((i + 1)); done
fi
dir=$(dirname "$0")
if [ -e "$dir/CoreAudioToolbox.dll" ]; then
    printf 'qaac 2.82\nCoreAudioToolbox 7.10.9.0 (%s)\n' "$(basename "$dir")" >&2
    status=0
else
    echo "ERROR: LoadLibrary failed" >&2
    status=2
fi
: > "$0.done"
exit "$status"
