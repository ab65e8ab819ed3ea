#!/bin/sh
# Prints a line, then kills itself with SIGKILL.
echo "before the signal"
kill -9 $$
