#!/bin/sh
# chatty.sh CHUNK COUNT: writes COUNT chunks of CHUNK bytes to stdout and to stderr in
# turn, so a reader that drains only one stream at a time stalls on the other.
i=0
while [ "$i" -lt "$2" ]; do
    head -c "$1" /dev/zero | tr '\0' 'o'
    head -c "$1" /dev/zero | tr '\0' 'e' >&2
    i=$((i + 1))
done
