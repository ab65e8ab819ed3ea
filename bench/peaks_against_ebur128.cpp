// measure's peaks-only pass against libebur128's true-peak measurement of the same file,
// side by side in one run: five minutes of stereo 44.1 kHz 24-bit WAV, each read block
// by block through libsndfile, the two timed in turn so that both see the same machine.
//
//   bench_peaks_against_ebur128 [REPETITIONS]      (default 7; prints medians and the ratio)

#include <ebur128.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/file_measurement.h"
#include "engine/samples.h"
#include "five_minutes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t BLOCK_FRAMES = 65536;

// The largest true peak over the channels, as libebur128 gives it (linear).
double ebur128_true_peak(const std::filesystem::path& path) {
    vandrel::SampleReader reader(path);
    const auto channels = static_cast<unsigned int>(reader.channels());
    ebur128_state* st = ebur128_init(channels, static_cast<unsigned long>(reader.sample_rate()),
                                     EBUR128_MODE_TRUE_PEAK);
    if (st == nullptr) throw std::runtime_error("libebur128 refused the file");
    std::vector<float> block(BLOCK_FRAMES * channels);
    while (const std::size_t got = reader.read(block)) {
        if (ebur128_add_frames_float(st, block.data(), got) != EBUR128_SUCCESS) {
            ebur128_destroy(&st);
            throw std::runtime_error("libebur128 failed to add frames");
        }
    }
    double peak = 0.0;
    for (unsigned int ch = 0; ch < channels; ++ch) {
        double p = 0.0;
        ebur128_true_peak(st, ch, &p);
        peak = std::max(peak, p);
    }
    ebur128_destroy(&st);
    return peak;
}

template <typename F>
double seconds_of(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    const int repetitions = argc > 1 ? std::max(1, std::stoi(argv[1])) : 7;
    const std::filesystem::path& master = vandrel::bench::five_minute_wav();
    vandrel::FileMeasureOptions peaks_only;
    peaks_only.loudness = false;

    // One untimed pass of each warms the page cache and the libraries.
    double isp_db = vandrel::measure_file_fully(master, peaks_only).metrics.isp_max_db;
    double ebur128_db = 20.0 * std::log10(ebur128_true_peak(master));

    std::vector<double> ours;
    std::vector<double> theirs;
    for (int r = 0; r < repetitions; ++r) {
        ours.push_back(seconds_of(
            [&] { isp_db = vandrel::measure_file_fully(master, peaks_only).metrics.isp_max_db; }));
        theirs.push_back(
            seconds_of([&] { ebur128_db = 20.0 * std::log10(ebur128_true_peak(master)); }));
    }
    const double a = median(ours);
    const double b = median(theirs);
    fmt::print("five minutes of stereo 44.1 kHz 24-bit WAV, median of {} runs each\n", repetitions);
    fmt::print("  measure, peaks only:      {:8.1f} ms  (ISP peak {:.3f} dBFS)\n", a * 1e3, isp_db);
    fmt::print("  libebur128, true peak:    {:8.1f} ms  (true peak {:.3f} dBFS)\n", b * 1e3,
               ebur128_db);
    fmt::print("  ratio:                    {:8.1f}x\n", b / a);
    return 0;
}
