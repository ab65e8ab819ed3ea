#!/usr/bin/env bash
# Pass 1 with several pipelines, and the fast search, against the one-at-a-time search,
# with the real encoder, side by side in one run:
#   1. an album of 4 masters of 3 to 5 minutes: --jobs 1 against --jobs 2 (same gains
#      and figures in the JSON reports);
#   2. one 5-minute master needing about -1.5 dB: --jobs 1 against --jobs 2
#      (speculation within one file);
#   3. a master needing about -3 dB at 0.1 dB steps: encodes of --search fast against
#      linear, same gain;
#   4. peak memory of --jobs 2 on the 5-minute master.
#   bash bench/parallel_search.sh [BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cli=$build/bin/vandrel-cli
master=$build/bench/bench_iteration_stages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command keeping its standard output in $2; shows its wall seconds and peak
# memory on standard error and prints the wall seconds.
timed() {
    local label=$1 out=$2
    shift 2
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$out" 2>/dev/null || true
    read -r wall kib <"$work/time"
    printf '%-34s %7.1f s  %7d KiB peak\n' "$label" "$wall" "$kib" >&2
    echo "$wall"
}

# The figures that must agree between two reports: per file its gain and its last
# measurement.
figures() {
    python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
for f in r["files"]:
    print(f["file"].rsplit("/", 1)[-1], f["gain_db"], json.dumps(f["search_metrics"], sort_keys=True))
print("album", r["album_gain_db"])' "$1"
}

mkdir -p "$work/album"
"$master" --write-master "$work/album/01.wav" 3.0 6 1.0
"$master" --write-master "$work/album/02.wav" 4.0 8 1.13
"$master" --write-master "$work/album/03.wav" 4.5 10 0.91
"$master" --write-master "$work/album/04.wav" 5.0 12 1.21
"$master" --write-master "$work/single.wav" 5.0 10 1.0
"$master" --write-master "$work/loud.wav" 1.0 28 1.0

echo "== album of 4 masters (3 to 5 min), step 0.25 dB, dry run"
a1=$(timed "--jobs 1" "$work/album1.json" "$cli" run --dry-run --json --step 0.25 --jobs 1 "$work/album")
a2=$(timed "--jobs 2" "$work/album2.json" "$cli" run --dry-run --json --step 0.25 --jobs 2 "$work/album")
python3 -c "print(f'speed-up {float(\"$a1\") / float(\"$a2\"):.2f}x')"
if diff <(figures "$work/album1.json") <(figures "$work/album2.json") >/dev/null; then
    echo "gains and figures identical:"
    figures "$work/album2.json" | cut -c1-60
else
    echo "REPORTS DIFFER"
    diff <(figures "$work/album1.json") <(figures "$work/album2.json") || true
fi

echo "== one 5-minute master, step 0.1 dB"
s1=$(timed "--jobs 1" "$work/single1.json" "$cli" analyze --json --jobs 1 "$work/single.wav")
s2=$(timed "--jobs 2 (memory of this run)" "$work/single2.json" "$cli" analyze --json --jobs 2 "$work/single.wav")
python3 -c "print(f'speed-up {float(\"$s1\") / float(\"$s2\"):.2f}x')"
python3 -c '
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:])
print("gain", a["gain_db"], "and", b["gain_db"], "same" if a["gain_db"] == b["gain_db"] else "DIFFERENT")' \
    "$work/single1.json" "$work/single2.json"

echo "== fast against linear search, 1-minute master, step 0.1 dB"
for search in linear fast; do
    timed "--search $search --jobs 1" "$work/$search.json" "$cli" analyze --json --jobs 1 --search "$search" "$work/loud.wav" >/dev/null
    python3 -c '
import json, sys
r = json.load(open(sys.argv[1]))
print("  %s: gain %.2f dB after %d encodes" % (r["search"], r["gain_db"], r["encodes"]))' "$work/$search.json"
done
