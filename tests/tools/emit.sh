#!/bin/sh
# emit.sh STATUS OUT ERR: prints OUT to stdout and ERR to stderr (printf %b escapes such
# as \r and \n are expanded), then exits with STATUS.
printf '%b' "$2"
printf '%b' "$3" >&2
exit "$1"
