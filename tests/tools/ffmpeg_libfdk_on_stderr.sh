#!/bin/sh
# An ffmpeg that names libfdk_aac only on stderr and exits with a failure status.
echo "$*" >> "$0.runs"
if [ "$#" -ne 2 ] || [ "$1" != "-hide_banner" ] || [ "$2" != "-encoders" ]; then
    echo "unexpected arguments: $*" >&2
    exit 2
fi
echo "warning: libfdk_aac is listed but its library failed to load" >&2
exit 1
