#!/bin/sh
# family.sh PIDFILE: starts a long sleep in the background (a grandchild of whoever
# started this script), records the sleep's process id, then waits for it.
sleep 100000 &
echo $! > "$1"
wait
