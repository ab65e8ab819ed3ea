#!/usr/bin/env bash
# The window's start-up time (process launch to first painted frame) and its memory when
# idle, on Qt's offscreen platform and, when Xvfb is installed, on an X server.
#   bash bench/window_startup.sh [BUILD_DIR] [RUNS]
# The start-up probe runs from a packaged layout (resources/ beside it, as build/bin has),
# so it loads the logo as the program does.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-10}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/pkg" "$work/runtime"
chmod 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
cp "$build/bench/bench_window_startup" "$work/pkg/"
ln -s "$build/bin/resources" "$work/pkg/resources"

median() {  # label, then one number a line on stdin
    sort -n | awk -v label="$1" '{a[NR]=$1} END {
        printf "  %s: median %.1f ms, min %.1f ms, max %.1f ms (%d runs)\n", label,
               (NR % 2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2), a[1], a[NR], NR}'
}

startup() {  # runs
    local lines=()
    for _ in $(seq "$1"); do
        lines+=("$("$work/pkg/bench_window_startup" "$(date +%s%N)" 2>/dev/null)")
    done
    printf '%s\n' "${lines[@]}" | sed -E 's/.*window built ([0-9.]+) ms.*/\1/' |
        median "launch to window built and shown"
    printf '%s\n' "${lines[@]}" | sed -E 's/.*frame done ([0-9.]+) ms.*/\1/' |
        median "launch to first painted frame"
}

idle_memory() {  # the real program, left idle for 3 s
    "$build/bin/vandrel" 2>/dev/null &
    local pid=$!
    sleep 3
    local rss pss
    rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
    pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    echo "  idle memory of build/bin/vandrel: ${rss} KiB resident (${pss} KiB proportional)"
}

echo "offscreen platform:"
export QT_QPA_PLATFORM=offscreen
"$work/pkg/bench_window_startup" "$(date +%s%N)" >/dev/null 2>&1  # warm the file cache
startup "$runs"
idle_memory

if command -v Xvfb >/dev/null; then
    echo "X server (Xvfb, xcb platform):"
    Xvfb :97 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
    sleep 1
    export DISPLAY=:97 QT_QPA_PLATFORM=xcb
    startup "$runs"
    idle_memory
fi
