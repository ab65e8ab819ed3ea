#!/usr/bin/env bash
# Searches that must satisfy every store's codec, with the real encoders, on an album of
# 4 generated masters of 3 to 5 minutes (48 kHz, 24 bit), --jobs 2, step 0.25 dB, dry run:
#   1. --codecs aac,mp3,opus,vorbis against aac alone (wall time, and the gains);
#   2. each codec searched alone, for the sum of their own times;
#   3. the CPU seconds of one encode and decode of each master per codec, summed and
#      divided by the cores: what the extra codecs cost the machine per iteration.
#   bash bench/codecs.sh [BUILD_DIR [SCALE]]     (SCALE multiplies the masters' lengths;
#                                                default 1)
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
scale=${2:-1}
cli=$build/bin/vandrel-cli
master=$build/bench/bench_iteration_stages
ffmpeg=$build/bin/resources/ffmpeg
cores=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command keeping its standard output in $2; shows its wall and CPU seconds on
# standard error and prints the wall seconds.
timed() {
    local label=$1 out=$2
    shift 2
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" >"$out" 2>/dev/null || true
    read -r wall user sys kib <"$work/time"
    printf '%-28s %7.1f s wall  %7.1f s CPU  %7d KiB peak\n' "$label" "$wall" \
        "$(python3 -c "print($user + $sys)")" "$kib" >&2
    echo "$wall"
}

gains() {
    python3 - "$1" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
print(" ".join("%+.2f" % f["own_gain_db"] for f in r["files"]), "album", r["album_gain_db"])
PY
}

mkdir -p "$work/album"
minutes() { python3 -c "print($1 * $scale)"; }
"$master" --write-master "$work/album/01.wav" "$(minutes 3.0)" 6 1.0
"$master" --write-master "$work/album/02.wav" "$(minutes 4.0)" 8 1.13
"$master" --write-master "$work/album/03.wav" "$(minutes 4.5)" 10 0.91
"$master" --write-master "$work/album/04.wav" "$(minutes 5.0)" 12 1.21

run=("$cli" run --dry-run --json --step 0.25 --jobs 2)

echo "== album of 4 masters (3 to 5 min times $scale), step 0.25 dB, --jobs 2, dry run, $cores cores"
aac=$(timed "aac" "$work/aac.json" "${run[@]}" --codecs aac "$work/album")
all=$(timed "aac,mp3,opus,vorbis" "$work/all.json" "${run[@]}" --codecs aac,mp3,opus,vorbis "$work/album")
sum=0
for codec in mp3 opus vorbis; do
    t=$(timed "$codec alone" "$work/$codec.json" "${run[@]}" --codecs "$codec" "$work/album")
    sum=$(python3 -c "print($sum + $t)")
done
sum=$(python3 -c "print($sum + $aac)")
echo "own gains, aac alone:  $(gains "$work/aac.json")"
for codec in mp3 opus vorbis; do echo "own gains, $codec alone: $(gains "$work/$codec.json")"; done
echo "own gains, all four:   $(gains "$work/all.json")"
python3 -c "print(f'all four against aac alone: {float(\"$all\") / float(\"$aac\"):.2f}x the time')"
python3 -c "print(f'all four against the four searched one after the other: {float(\"$all\") / float(\"$sum\"):.2f}')"

echo "== one encode and decode of each master per codec, CPU seconds"
# The yardstick: every encode and decode the four-codec run made, had each been run on
# its own, spread over the cores: per file, its iterations times the CPU seconds of one
# encode and decode by each codec.
yardstick=0
for f in "$work"/album/*.wav; do
    name=$(basename "$f")
    iterations=$(python3 -c "
import json, sys
r = json.load(open('$work/all.json'))
print(next(x['iterations'] for x in r['files'] if x['file'].endswith('/$name')))")
    cpu=0
    for codec in aac mp3 opus vorbis; do
        case $codec in
            aac) enc=(-ar 44100 -c:a libfdk_aac -vbr 5) ext=m4a dec=aac ;;
            mp3) enc=(-c:a libmp3lame -b:a 320k -ar 44100) ext=mp3 dec=mp3float ;;
            opus) enc=(-c:a libopus -b:a 160k -ar 48000) ext=ogg dec=opus ;;
            vorbis) enc=(-c:a libvorbis -q:a 9 -ar 44100) ext=ogg dec=vorbis ;;
        esac
        /usr/bin/time -f "%U %S" -o "$work/t" "$ffmpeg" -y -hide_banner -loglevel error \
            -i "$f" "${enc[@]}" "$work/x.$ext"
        read -r u s <"$work/t"
        /usr/bin/time -f "%U %S" -o "$work/t" "$ffmpeg" -y -hide_banner -loglevel error \
            -c:a "$dec" -i "$work/x.$ext" -c:a pcm_f32le "$work/x.wav"
        read -r u2 s2 <"$work/t"
        cpu=$(python3 -c "print($cpu + $u + $s + $u2 + $s2)")
    done
    printf '%s: %d iterations, %.1f s CPU per iteration for the four codecs\n' "$name" "$iterations" "$cpu"
    yardstick=$(python3 -c "print($yardstick + $iterations * $cpu / $cores)")
done
python3 -c "print(f'yardstick (the encodes and decodes alone, over {$cores} cores): {$yardstick:.1f} s; the four-codec run: {float(\"$all\"):.1f} s, ratio {float(\"$all\") / $yardstick:.2f}')"
