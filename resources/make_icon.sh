#!/usr/bin/env bash
# Writes an ICO file ($2) holding the 256 x 256 PNG $1 as its one image.
set -euo pipefail
size=$(stat -c %s "$1")
le32() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))\\x$(printf %02x $((($1 >> 16) & 255)))\\x$(printf %02x $((($1 >> 24) & 255)))"; }
{
    printf '\x00\x00\x01\x00\x01\x00'          # reserved, type 1 (icon), one image
    printf '\x00\x00\x00\x00\x01\x00\x20\x00'  # 256 x 256, no palette, 1 plane, 32 bits
    le32 "$size"
    le32 22                                    # the image right after this entry
    cat "$1"
} >"$2"
