#!/bin/sh
# Stands in for an ffmpeg without libfdk_aac. Each run appends a line to "$0.runs".
echo "$*" >> "$0.runs"
if [ "$#" -ne 2 ] || [ "$1" != "-hide_banner" ] || [ "$2" != "-encoders" ]; then
    echo "unexpected arguments: $*" >&2
    exit 2
fi
printf '%s\n' "Encoders:" " A....D aac                  AAC (Advanced Audio Coding)" \
    " A....D libmp3lame           libmp3lame MP3 (MPEG audio layer 3)" \
    " A....D pcm_f32le            PCM 32-bit floating point little-endian"
