// What measure spends on a file: five minutes of stereo 44.1 kHz 24-bit WAV read once
// with the clip meter, with and without the loudness meter, and the loudness meter alone.

#include <benchmark/benchmark.h>

#include "engine/file_measurement.h"
#include "engine/loudness.h"
#include "five_minutes.h"

namespace {

using vandrel::bench::five_minute_wav;

// Arg 0: clip figures only (--no-loudness); 1: with loudness, as measure runs by default;
// without loudness, 2: with the clip events (--clips without the map), 3: events and the
// clip map (--clips), 4: the clip map alone (--clip-map). The material clips often, so
// the event scan and the map see many overs: their worst case.
void BM_measure_file_5min_stereo(benchmark::State& state) {
    const auto& wav = five_minute_wav();
    vandrel::FileMeasureOptions options;
    options.loudness = state.range(0) == 1;
    if (state.range(0) == 2 || state.range(0) == 3) options.keep_events = 100;
    options.clip_map = state.range(0) >= 3;
    for (auto _ : state) {
        auto m = vandrel::measure_file_fully(wav, options);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_measure_file_5min_stereo)
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_loudness_only_5min_stereo(benchmark::State& state) {
    const auto& wav = five_minute_wav();
    for (auto _ : state) {
        auto l = vandrel::measure_loudness(wav);
        benchmark::DoNotOptimize(l);
    }
}
BENCHMARK(BM_loudness_only_5min_stereo)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
