#!/usr/bin/env bash
# An album of four real-length masters (3 to 4 minutes) run through the window (driven
# programmatically, off screen) against `vandrel-cli run --jobs 1` on the same files,
# with the real encoder, timed by farm-bench in pairs: the window as it starts (one
# pipeline) and with All Cores. The copies of every run must be byte-identical.
#   bash bench/window_run.sh [BUILD_DIR] [RUNS] [STEP]
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
step=${3:-0.5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
master=$build/bench/bench_iteration_stages

# The window program in a packaged layout, so that it finds the libfdk_aac ffmpeg as the
# command line beside its resources does.
mkdir -p "$work/pkg" "$work/runtime"
chmod 700 "$work/runtime"
cp "$build/bench/bench_window_run" "$work/pkg/"
ln -s "$build/bin/resources" "$work/pkg/resources"
export XDG_RUNTIME_DIR=$work/runtime

mkdir -p "$work/album"
"$master" --write-master "$work/album/01 Harbour Lights.wav" 3.0 3 1.0
"$master" --write-master "$work/album/02 Northern Line.wav" 4.0 4 1.13
"$master" --write-master "$work/album/03 Glass Orchard.wav" 3.5 5 0.91
"$master" --write-master "$work/album/04 Slow Return.wav" 4.0 6 1.21
files=("$work/album"/*.wav)

window="$work/pkg/bench_window_run"
cli="$build/bin/vandrel-cli"
# Each run writes into its own folder, emptied first, so that the copies can be compared.
cat > "$work/window.sh" <<SH
rm -rf "$work/out-window" && exec "$window" "$work/out-window" $step "\$@" ${files[*]@Q} >>"$work/window.log" 2>&1
SH
cat > "$work/cli.sh" <<SH
rm -rf "$work/out-cli" && exec "$cli" run --quiet --jobs 1 --step $step --output "$work/out-cli" ${files[*]@Q} >>"$work/cli.log" 2>&1
SH

timeout=$((runs * 2 * 120 + 240))
echo "== the window as it starts (one pipeline) against vandrel-cli run --jobs 1"
farm-bench -n "$runs" --warmup 0 --timeout "$timeout" --vs "bash $work/cli.sh" -- bash "$work/window.sh"
tail -n 1 "$work/window.log"
cmp_outputs() {
    for f in "$work/out-cli/ADM"/*.wav; do
        cmp "$f" "$work/out-window/ADM/${f##*/}" || { echo "COPIES DIFFER: ${f##*/}"; exit 1; }
    done
    echo "copies byte-identical: $(ls "$work/out-cli/ADM" | wc -l) files"
}
cmp_outputs

echo "== the window with All Cores against vandrel-cli run --jobs 1"
farm-bench -n "$runs" --warmup 0 --timeout "$timeout" --vs "bash $work/cli.sh" -- bash "$work/window.sh" --all-cores
tail -n 1 "$work/window.log"
cmp_outputs
