#!/usr/bin/env bash
# Long masters with the real encoder, each measured once:
#   1. a 2-hour 48 kHz stereo master: peak memory of `analyze --jobs 2` (vandrel-cli
#      itself; the encoder and decoder are separate processes) and the most temporary
#      space its work folders took at once;
#   2. a 48-minute 192 kHz stereo master whose last 5 minutes clip hard: its work file is
#      past 4 GiB, and the search must hear the end (a gain below 0 dB, not 0.00).
#   bash bench/long_masters.sh [BUILD_DIR]        (needs about 15 GB free in TMPDIR)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cli=$build/bin/vandrel-cli
work=$(mktemp -d)
trap 'kill "${watcher:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/tmp"

# Runs vandrel-cli with its work folders in $work/tmp, keeping its report in $1 and
# printing its wall time, peak memory and the most temporary space seen.
measured() {
    local out=$1
    shift
    : >"$work/space"
    (while sleep 1; do du -sk "$work/tmp" 2>/dev/null | cut -f1 >>"$work/space"; done) &
    watcher=$!
    TMPDIR=$work/tmp /usr/bin/time -f "%e %M" -o "$work/time" "$cli" "$@" >"$out" 2>"$work/err" || true
    kill "$watcher" 2>/dev/null || true
    wait "$watcher" 2>/dev/null || true
    read -r wall kib <"$work/time"
    local most
    most=$(sort -n "$work/space" | tail -n 1)
    printf '  wall %.0f s, peak memory %d MiB, temporary space at most %.1f GB\n' \
        "$wall" $((kib / 1024)) "$(awk -v k="${most:-0}" 'BEGIN { print k * 1024 / 1e9 }')" >&2
}

gain_of() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(r["gain_db"], r["status"], r.get("metrics"))' "$1"; }

echo "1. 2 hours, 48 kHz stereo, 24-bit" >&2
"$build/bench/bench_long_master" "$work/two hours.wav" 120 48000
ls -l "$work/two hours.wav" >&2
measured "$work/two.json" analyze --json --jobs 2 --step 0.5 "$work/two hours.wav"
gain_of "$work/two.json" >&2
rm -f "$work/two hours.wav"

echo "2. 48 minutes, 192 kHz stereo, last 5 minutes clipping" >&2
"$build/bench/bench_long_master" "$work/long hires.wav" 48 192000 5
ls -l "$work/long hires.wav" >&2
measured "$work/hires.json" analyze --json --jobs 1 --step 0.5 "$work/long hires.wav"
gain_of "$work/hires.json" >&2
