#!/bin/sh
# Ignores its arguments, complains on stderr and exits with status 1.
echo "tool failed" >&2
exit 1
