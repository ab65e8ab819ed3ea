// measure_metrics on five minutes of stereo 44.1 kHz audio, whole and block by block.

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/clip_metrics.h"

namespace {

constexpr int RATE = 44100;
constexpr int CHANNELS = 2;
constexpr std::size_t FRAMES = 5 * 60 * RATE;

// Loud band-limited material with peaks near full scale, so the counters work too.
const std::vector<float>& five_minutes() {
    static const std::vector<float> samples = [] {
        std::vector<float> s(FRAMES * CHANNELS);
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 0.05f);
        for (std::size_t i = 0; i < FRAMES; ++i) {
            const double t = static_cast<double>(i) / RATE;
            const float tone = static_cast<float>(0.7 * std::sin(2 * M_PI * 997.0 * t) +
                                                  0.3 * std::sin(2 * M_PI * 5512.0 * t));
            s[2 * i] = tone + noise(rng);
            s[2 * i + 1] = -tone + noise(rng);
        }
        return s;
    }();
    return samples;
}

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

void BM_clip_meter_64k_blocks(benchmark::State& state) {
    const auto& samples = five_minutes();
    const std::size_t block = 65536 * CHANNELS;
    for (auto _ : state) {
        vandrel::ClipMeter meter(CHANNELS);
        for (std::size_t i = 0; i < samples.size(); i += block) {
            meter.feed(
                std::span<const float>(samples).subspan(i, std::min(block, samples.size() - i)));
        }
        auto m = meter.result(RATE);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(BM_clip_meter_64k_blocks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
