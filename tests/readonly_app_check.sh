#!/bin/bash
# The window as an installed copy: a copy of the program in a folder its user cannot
# write. Its log and settings must go to the user's XDG folders, the start record must
# name them, and a second start must keep the first one's log as vandrel.log.1.
#   readonly_app_check.sh VANDREL_EXECUTABLE
# Run as root (CI), the program runs as "nobody", for whom the folder is read-only; root
# could write anywhere.
set -euo pipefail
exe=$1
scratch=$(mktemp -d)
trap 'kill "${pid:-}" 2>/dev/null || true; rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
chmod 755 "$scratch"
app="$scratch/an app"
mkdir "$app" "$scratch/home" "$scratch/config" "$scratch/state"
chmod 1777 "$scratch/home" "$scratch/config" "$scratch/state"
cp "$exe" "$app/vandrel"
chmod 555 "$app"
as_user=()
if [ "$(id -u)" = 0 ]; then as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
log=$scratch/state/vandrel/vandrel.log

# Starts the window and ends it once the given command succeeds (or ten seconds passed).
start() {
    env HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_STATE_HOME="$scratch/state" \
        QT_QPA_PLATFORM=offscreen "${as_user[@]}" "$app/vandrel" >/dev/null 2>&1 &
    pid=$!
    for _ in $(seq 100); do
        "$@" && break
        kill -0 "$pid" 2>/dev/null || fail "the window ended at start"
        sleep 0.1
    done
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
}

start grep -qs 'started --' "$log"
grep -q "settings=$scratch/config/vandrel/vandrel.ini, log=$log" "$log" ||
    fail "the start record does not name the user's folders: $(cat "$log")"
[ "$(ls -A "$app")" = vandrel ] || fail "files beside the program: $(ls -A "$app")"
first=$(cat "$log")
# The second start copies the log to vandrel.log.1, then empties the log and writes its own
# start record there: until the copy is whole and the log differs from the first start's,
# the record found in the log may still be the first one.
second_started() {
    [ "$(cat "$log.1" 2>/dev/null)" = "$first" ] &&
        [ "$(cat "$log" 2>/dev/null)" != "$first" ] && grep -q 'started --' "$log"
}
start second_started
grep -q 'started --' "$log.1" || fail "the first start's log is not kept"
[ "$(grep -c 'started --' "$log")" = 1 ] || fail "the log was not emptied: $(cat "$log")"
echo "read-only program folder: ok"
