#!/bin/bash
# float_wav.sh FILE SAMPLE [SECONDS]: a mono 32-bit float WAV at 44.1 kHz, silent but for
# one sample in its middle, given as its four bytes (little-endian IEEE float, printf
# escapes: '\000\000\300\077' is 1.5). Under the pass-through codec that peak is the one
# a search has to tame.
set -eu
file=$1 sample=$2 frames=$((44100 * ${3:-1}))
le32() {
    local v=$1
    printf "\\$(printf %03o $((v & 255)))\\$(printf %03o $((v >> 8 & 255)))"
    printf "\\$(printf %03o $((v >> 16 & 255)))\\$(printf %03o $((v >> 24 & 255)))"
}
{
    printf 'RIFF'; le32 $((36 + frames * 4)); printf 'WAVEfmt '; le32 16
    printf '\003\000\001\000'; le32 44100; le32 $((44100 * 4)); printf '\004\000\040\000'
    printf 'data'; le32 $((frames * 4))
    head -c $((frames / 2 * 4)) /dev/zero
    printf "$sample"
    head -c $(((frames - frames / 2 - 1) * 4)) /dev/zero
} > "$file"
