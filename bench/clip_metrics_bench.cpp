// measure_metrics on five minutes of stereo 44.1 kHz audio, whole and block by block, and
// the block-by-block meter collecting clip events and reading per-channel figures.

#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/clip_metrics.h"
#include "five_minutes.h"

namespace {

using vandrel::bench::CHANNELS;
using vandrel::bench::five_minutes;
using vandrel::bench::RATE;

// The process's peak resident memory so far (VmHWM), in KiB.
long peak_rss_kib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

void BM_measure_metrics_5min_stereo(benchmark::State& state) {
    const auto& samples = five_minutes();
    // Peak memory that the call adds on top of its input: the input is resident already,
    // so any growth of the high-water mark is the measurement's own.
    const long before = peak_rss_kib();
    for (auto _ : state) {
        auto m = vandrel::measure_metrics(samples, CHANNELS, RATE);
        benchmark::DoNotOptimize(m);
    }
    state.SetBytesProcessed(
        static_cast<int64_t>(state.iterations() * samples.size() * sizeof(float)));
    state.counters["input_KiB"] = static_cast<double>(samples.size() * sizeof(float) / 1024);
    state.counters["peak_growth_KiB"] = static_cast<double>(peak_rss_kib() - before);
}
BENCHMARK(BM_measure_metrics_5min_stereo)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Arg 0: figures only; 1: also collect events (the first 100 of each kind kept) and
// read the per-channel figures, as measure --clips does.
void BM_clip_meter_64k_blocks(benchmark::State& state) {
    const auto& samples = five_minutes();
    const std::size_t block = 65536 * CHANNELS;
    const bool events = state.range(0) != 0;
    std::int64_t event_count = 0;
    for (auto _ : state) {
        vandrel::ClipMeter meter(CHANNELS);
        if (events) meter.collect_events(100);
        for (std::size_t i = 0; i < samples.size(); i += block) {
            meter.feed(
                std::span<const float>(samples).subspan(i, std::min(block, samples.size() - i)));
        }
        auto m = meter.result(RATE);
        benchmark::DoNotOptimize(m);
        if (events) {
            auto channels = meter.channel_results();
            benchmark::DoNotOptimize(channels);
            const auto e = meter.events();
            event_count = e.sp + e.isp;
        }
    }
    state.counters["events"] = static_cast<double>(event_count);
}
BENCHMARK(BM_clip_meter_64k_blocks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
