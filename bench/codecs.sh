#!/usr/bin/env bash
# Searches that must satisfy every store's codec, with the real encoders, on an album of
# 4 generated masters of 3 minutes (48 kHz, 24 bit), step 0.25 dB, dry run:
#   1. each codec searched alone, once: its gains and time; the strictest codec is the
#      one whose album gain is lowest (ties: the lowest sum of its files' gains);
#   2. --codecs aac,mp3,opus,vorbis against the strictest codec alone, timed by
#      farm-bench in pairs: the ratio of their median wall times, and the gains;
#   3. the same four codecs with --each-codec against without: what each codec's own
#      safe gain costs, and whether each equals that codec's search alone.
#   bash bench/codecs.sh [BUILD_DIR [JOBS [RUNS [SCALE]]]]
#     JOBS: --jobs of every run (default: the cores, as vandrel-cli runs);
#     RUNS: farm-bench pairs per comparison (default 3);
#     SCALE multiplies the masters' lengths (default 1).
#   EACH_CODEC=no skips part 3.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
cores=$(nproc)
jobs=${2:-$cores}
runs=${3:-3}
scale=${4:-1}
cli=$build/bin/vandrel-cli
master=$build/bench/bench_iteration_stages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command once keeping its standard output in $2; shows its wall and CPU seconds.
timed() {
    local label=$1 out=$2
    shift 2
    /usr/bin/time -f "%e %U %S" -o "$work/time" "$@" >"$out" 2>/dev/null || true
    read -r wall user sys <"$work/time"
    printf '%-28s %7.1f s wall  %7.1f s CPU\n' "$label" "$wall" "$(python3 -c "print($user + $sys)")"
}

# The files' own gains and the album gain of a JSON report.
gains() {
    python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
print(" ".join("%+.2f" % f["own_gain_db"] for f in r["files"]), "album", r["album_gain_db"])
PY
}

# farm-bench's median A/B wall ratio, and its spread, of two commands.
pair() {
    local label=$1 a=$2 b=$3
    # shellcheck disable=SC2086 # the commands are words without blanks (mktemp's paths)
    farm-bench -n "$runs" --timeout 3600 --vs "$b" -- $a >"$work/fb" 2>&1 || true
    python3 - "$work/fb" "$label" <<'PY'
import sys
lines = open(sys.argv[1]).read().splitlines()
row = {l.split()[0] + " " + l.split()[1]: l.split()[-3:] for l in lines
       if len(l.split()) >= 5 and l.split()[0] in ("A", "B", "A/B")}
def w(key):
    lo, med, hi = row[key]
    return float(lo), float(med), float(hi)
a, b, r = w("A wall"), w("B wall"), w("A/B wall")
print(f"{sys.argv[2]}: {a[1]:.1f} s against {b[1]:.1f} s, ratio {r[1]:.2f}x "
      f"(pairs {r[0]:.2f}-{r[2]:.2f}); CPU {w('A/B cpu')[1]:.2f}x")
PY
}

mkdir -p "$work/album"
minutes() { python3 -c "print(3.0 * $scale)"; }
"$master" --write-master "$work/album/01.wav" "$(minutes)" 6 1.0
"$master" --write-master "$work/album/02.wav" "$(minutes)" 8 1.13
"$master" --write-master "$work/album/03.wav" "$(minutes)" 10 0.91
"$master" --write-master "$work/album/04.wav" "$(minutes)" 12 1.21

run="$cli run --dry-run --json --step 0.25 --jobs $jobs"
echo "== album of 4 masters of $(minutes) min, step 0.25 dB, --jobs $jobs, dry run, $cores cores"
echo "load before: $(uptime)"
for codec in aac mp3 opus vorbis; do
    timed "$codec alone" "$work/$codec.json" $run --codecs "$codec" "$work/album"
done
for codec in aac mp3 opus vorbis; do echo "own gains, $codec alone: $(gains "$work/$codec.json")"; done
strictest=$(python3 - "$work" <<'PY'
import json, sys
def key(c):
    r = json.load(open(f"{sys.argv[1]}/{c}.json"))
    return (r["album_gain_db"], sum(f["own_gain_db"] for f in r["files"]))
print(min(["aac", "mp3", "opus", "vorbis"], key=key))
PY
)
echo "strictest codec alone: $strictest"

echo "== all four against the strictest codec alone (farm-bench, $runs pairs)"
timed "aac,mp3,opus,vorbis" "$work/all.json" $run --codecs aac,mp3,opus,vorbis "$work/album"
echo "gains, all four: $(gains "$work/all.json")"
echo "gains, $strictest alone: $(gains "$work/$strictest.json")"
pair "all four / $strictest alone" \
    "$run --codecs aac,mp3,opus,vorbis $work/album" "$run --codecs $strictest $work/album"

if [ "${EACH_CODEC:-yes}" = no ]; then
    echo "load after: $(uptime)"
    exit 0
fi
echo "== each codec's own safe gain: all four with --each-codec against without ($runs pairs)"
timed "all four, --each-codec" "$work/each.json" $run --codecs aac,mp3,opus,vorbis --each-codec \
    "$work/album"
python3 - "$work" <<'PY'
import json, sys
w = sys.argv[1]
each = json.load(open(f"{w}/each.json"))
same = True
for codec in ["aac", "mp3", "opus", "vorbis"]:
    alone = [f["own_gain_db"] for f in json.load(open(f"{w}/{codec}.json"))["files"]]
    own = [next(c.get("own_gain_db") for c in f["codecs"] if c["codec"] == codec)
           for f in each["files"]]
    same &= own == alone
    print(f"own gains of {codec} with --each-codec: {own}, alone: {alone}")
print("each codec's own gains equal its search alone:", "yes" if same else "NO")
PY
pair "--each-codec / without" \
    "$run --codecs aac,mp3,opus,vorbis --each-codec $work/album" \
    "$run --codecs aac,mp3,opus,vorbis $work/album"
echo "load after: $(uptime)"
