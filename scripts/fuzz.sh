#!/usr/bin/env bash
# Fuzzes every reader of outside input: installs clang and libFuzzer when missing,
# builds the targets of tests/fuzz with AddressSanitizer and UndefinedBehaviorSanitizer
# into their own folder, makes the seed corpora and runs each target for a bounded time.
# Fails when any target finds an input that crashes, hangs, leaks or breaks a promise;
# the input is then in <build>/artifacts/<target>/ (keep it under
# tests/fuzz/regressions/<target>/ once the fault is fixed).
#
#   bash scripts/fuzz.sh                      # every target, 45 s each
#   FUZZ_SECONDS=600 bash scripts/fuzz.sh riff_chunks
#   FUZZ_BUILD_DIR=out-fuzz JOBS=1 bash scripts/fuzz.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-45}
jobs=${JOBS:-$(nproc)}
all_targets=(wav_path riff_chunks gain_reports settings number)
if [ $# -gt 0 ]; then targets=("$@"); else targets=("${all_targets[@]}"); fi

sudo_cmd=()
if [ "$(id -u)" != 0 ]; then sudo_cmd=(sudo); fi

# libclang-rt-14-dev holds libFuzzer's runtime and the sanitizers' for clang 14.
packages=(clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "fuzz: installing ${missing[*]}" >&2
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S "$root" -B "$build_dir" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_COMPILER=clang++ \
    -DVANDREL_FUZZ=ON >/dev/null
cmake --build "$build_dir" -j"$jobs" --target fuzz_seeds \
    $(printf 'fuzz_%s ' "${targets[@]}")

seeds=$build_dir/seeds
rm -rf "$seeds"
"$build_dir/bin/fuzz_seeds" "$seeds"

# Sanitizer settings: stop at the first report, and libFuzzer's leak check on.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# The sound target writes and syncs a copy per input: memory-backed files keep it fast.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

failed=()
summary=()
for target in "${targets[@]}"; do
    corpus=$build_dir/corpus/$target
    artifacts=$build_dir/artifacts/$target
    regressions=$root/tests/fuzz/regressions/$target
    mkdir -p "$corpus" "$artifacts"
    options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256
             -print_final_stats=1
             -artifact_prefix="$artifacts/")
    case $target in
        wav_path | riff_chunks) options+=(-max_len=8192 -dict="$root/tests/fuzz/riff.dict") ;;
        *) options+=(-max_len=4096) ;;
    esac
    # The readers' own messages on standard error would drown libFuzzer's report.
    case $target in gain_reports | wav_path) options+=(-close_fd_mask=2) ;; esac
    dirs=("$corpus" "$seeds/$target")
    if [ -d "$regressions" ]; then dirs+=("$regressions"); fi
    log=$build_dir/fuzz-$target.log
    echo "fuzz: $target for ${seconds}s" >&2
    status=0
    "$build_dir/bin/fuzz_$target" "${options[@]}" "${dirs[@]}" >"$log" 2>&1 || status=$?
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
    cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -1 | cut -d' ' -f2)
    summary+=("$(printf '%-13s %10s execs %7s exec/s %6s edges' "$target" "${execs:-?}" \
        "${rate:-?}" "${cov:-?}")")
    if [ $status != 0 ]; then
        failed+=("$target")
        echo "fuzz: $target FOUND A FAULT (exit $status); log $log, input in $artifacts" >&2
        grep -E 'ERROR|SUMMARY|runtime error|terminate|what\(\)' "$log" | head -20 >&2 || true
    fi
done

printf 'fuzz: %s\n' "${summary[@]}" >&2
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: faults found by ${failed[*]}" >&2
    exit 1
fi
