#!/bin/sh
# Stands in for an ffmpeg built with libfdk_aac. Each run appends a line to "$0.runs";
# only the exact encoder-list request prints the list.
echo "$*" >> "$0.runs"
if [ "$#" -ne 2 ] || [ "$1" != "-hide_banner" ] || [ "$2" != "-encoders" ]; then
    echo "unexpected arguments: $*" >&2
    exit 2
fi
printf '%s\n' "Encoders:" " A....D aac                  AAC (Advanced Audio Coding)" \
    " A....D libfdk_aac           Fraunhofer FDK AAC (codec aac)" \
    " A....D pcm_f32le            PCM 32-bit floating point little-endian"
