#!/bin/sh
# sleeper.sh PIDFILE SECONDS: records its process id, then sleeps in that same process.
echo $$ > "$1"
exec sleep "$2"
