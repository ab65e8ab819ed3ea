#!/usr/bin/env bash
# Peak memory of whole runs of vandrel-cli on a 5-minute 48 kHz stereo master, with the
# real encoder: a dry run and a run that writes the attenuated file.
#   bash bench/run_memory.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_iteration_stages" --write-master "$work/master.wav" 5
ls -l "$work/master.wav"
for extra in --dry-run ""; do
    /usr/bin/time -f "%M KiB peak resident, %e s wall" \
        "$build/bin/vandrel-cli" run --step 0.5 $extra "$work/master.wav" >"$work/out.txt" 2>"$work/err.txt" || true
    echo "run ${extra:-(writing)}: $(tail -n 1 "$work/err.txt")"
    grep -E 'master.wav' "$work/out.txt" || true
done
