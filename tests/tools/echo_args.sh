#!/bin/sh
# Prints each of its arguments on a line of its own, in order.
for arg in "$@"; do
    printf '%s\n' "$arg"
done
