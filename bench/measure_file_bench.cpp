// What measure spends on a file: five minutes of stereo 44.1 kHz 24-bit WAV read once
// with the clip meter, with and without the loudness meter, and the loudness meter alone.

#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine/file_measurement.h"
#include "engine/loudness.h"
#include "five_minutes.h"

namespace {

using vandrel::bench::CHANNELS;
using vandrel::bench::RATE;

// The material as a 24-bit WAV in the temporary folder, written once, removed at exit.
const std::filesystem::path& five_minute_wav() {
    struct File {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("vandrel-bench-" + std::to_string(getpid()) + ".wav");
        File() {
            const auto& s = vandrel::bench::five_minutes();
            SF_INFO info{};
            info.channels = CHANNELS;
            info.samplerate = RATE;
            info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
            SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
            if (f == nullptr) throw std::runtime_error(sf_strerror(nullptr));
            sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
            sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size() / CHANNELS));
            sf_close(f);
        }
        ~File() { std::filesystem::remove(path); }
    };
    static const File file;
    return file.path;
}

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
