#!/usr/bin/env bash
# Pass 1 with several pipelines, and the fast search, against the one-at-a-time search,
# with the real encoder, side by side in one run:
#   1. an album of 4 masters of 3 to 5 minutes: --jobs 1 against --jobs 2 (same gains
#      and figures in the JSON reports);
#   2. one 5-minute master needing about -1.5 dB: --jobs 1 against --jobs 2
#      (speculation within one file);
#   3. a master needing about -3 dB at 0.1 dB steps: encodes of --search fast against
#      linear, same gain;
#   4. peak memory of --jobs 2 on the 5-minute master;
#   5. pass 1 of the album at --jobs JOBS, linear and fast, against the same encodes and
#      decodes (each gain its search measured) run JOBS at a time by a plain shell loop;
#   6. the same with a fake encoder that only sleeps (almost no CPU), so that the
#      scheduling shows on a machine with few cores.
#   bash bench/parallel_search.sh [BUILD_DIR [JOBS [fast]]]
# With "fast", only the fast search's part of 5 runs.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
jobs=${2:-2}
only=${3:-}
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

if [ "$only" != fast ]; then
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
fi

# The measured gains of a report's files, one "FILE GAIN" line each.
measured_gains() {
    python3 -c '
import json, sys
for f in json.load(open(sys.argv[1]))["files"]:
    for it in f["search_iterations"]:
        print(f["file"], it["gain_db"])' "$1"
}

# One encode/decode of a source at a gain, as a search iteration runs it (the work file,
# the AAC encode, the decode), in a folder of its own; $1 is ffmpeg. The work file is the
# source as floats, unscaled: the project's ffmpeg has no volume filter, and the scaling
# is one multiply per sample.
cat >"$work/one.sh" <<'ONE'
#!/usr/bin/env bash
set -e
ffmpeg=$1 file=$2
dir=$(mktemp -d)
"$ffmpeg" -y -hide_banner -loglevel error -i "$file" -c:a pcm_f32le "$dir/in.wav"
"$ffmpeg" -y -hide_banner -loglevel error -i "$dir/in.wav" -ar 44100 -c:a libfdk_aac -vbr 5 "$dir/out.m4a"
"$ffmpeg" -y -hide_banner -loglevel error -i "$dir/out.m4a" -c:a pcm_f32le -rf64 auto "$dir/decoded.wav"
rm -rf "$dir"
ONE
chmod +x "$work/one.sh"
ffmpeg=$build/bin/resources/ffmpeg

searches="linear fast"
[ "$only" = fast ] && searches=fast
for search in $searches; do
    echo "== pass 1 of the album, step 0.1 dB, --search $search: --jobs $jobs against a shell loop, $jobs at a time ($(nproc) cores; load $(cut -d' ' -f1 /proc/loadavg))"
    p=$(timed "vandrel-cli --jobs $jobs" "$work/pass1.json" "$cli" run --dry-run --json --step 0.1 --jobs "$jobs" --search "$search" "$work/album")
    measured_gains "$work/pass1.json" >"$work/gains"
    echo "  $(wc -l <"$work/gains") encodes measured"
    l=$(timed "shell loop, $jobs at a time" /dev/null \
        xargs -P "$jobs" -L 1 "$work/one.sh" "$ffmpeg" <"$work/gains")
    python3 -c "print(f'vandrel-cli / shell loop: {float(\"$p\") / float(\"$l\"):.2f}x')"
done

[ "$only" = fast ] && exit 0
echo "== a fake encoder that sleeps 1 s and hands the audio on: an album of 6 half-minute masters, --jobs $jobs"
mkdir -p "$work/fake" "$work/short"
for i in 1 2 3 4 5 6; do
    "$master" --write-master "$work/short/0$i.wav" 0.5 $((4 + i)) 1.0$i
done
cat >"$work/fake/ffmpeg" <<FAKE
#!/usr/bin/env bash
# Lists libfdk_aac; an encode sleeps, then copies its input; a decode copies.
case " \$* " in *" -encoders "*|*" -muxers "*|*" -version "*) exec "$ffmpeg" "\$@";; esac
in= out=
while [ \$# -gt 0 ]; do case \$1 in -i) in=\$2; shift 2;; *) out=\$1; shift;; esac; done
case \$out in *.m4a) sleep 1;; esac
cp "\$in" "\$out"
FAKE
chmod +x "$work/fake/ffmpeg"
f=$(PATH=$work/fake:$PATH timed "vandrel-cli --jobs $jobs, fake" "$work/fake.json" \
    "$cli" run --dry-run --json --step 0.1 --jobs "$jobs" "$work/short")
n=$(measured_gains "$work/fake.json" | wc -l)
s=$(timed "$n sleeps of 1 s, $jobs at a time" /dev/null \
    bash -c "seq $n | xargs -P $jobs -I{} sleep 1")
python3 -c "print(f'vandrel-cli / sleeps: {float(\"$f\") / float(\"$s\"):.2f}x')"
