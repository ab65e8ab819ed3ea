#!/bin/sh
# show_context.sh VAR: prints the working directory, the value of the environment
# variable VAR and the first line of standard input.
pwd -P
printenv "$1"
head -n 1
