#!/bin/sh
# An ffmpeg that starts its encoder list (libfdk_aac included) and then hangs. Each run
# appends a line to "$0.runs".
PATH=/usr/bin:/bin
export PATH
echo "$*" >> "$0.runs"
echo " A....D libfdk_aac           Fraunhofer FDK AAC (codec aac)"
exec sleep 8
