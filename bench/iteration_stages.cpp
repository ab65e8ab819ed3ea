// Where the time of one search iteration goes, with the real encoder: the program's
// own work (writing in.wav, measuring decoded.wav block by block) against the two
// outside tools. Also times whole iterations of the real search for comparison.
//
//   bench_iteration_stages [FFMPEG] [MINUTES]
//   bench_iteration_stages --write-master PATH [MINUTES [DRIVE [TONE]]]
//                                     (only writes a test master; defaults 5, 8, 1)
// FFMPEG defaults to the one in the build's resource folder.

#include <fmt/format.h>
#include <sndfile.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/clip_metrics.h"
#include "engine/gain.h"
#include "engine/samples.h"
#include "engine/search/search_engine.h"
#include "toolchain/commands.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A limited master: near-square low tones that clip once encoded. `drive` sets how hard
// the tones are pushed into the limiter, `tone` moves their pitch (so that masters of an
// album differ).
void write_master(const std::filesystem::path& path, double minutes, int rate, double drive = 8.0,
                  double tone = 1.0) {
    const auto frames = static_cast<std::size_t>(minutes * 60.0 * rate);
    vandrel::SampleWriter writer(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, rate);
    std::vector<float> block(2 * 65536);
    for (std::size_t first = 0; first < frames; first += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, frames - first);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(first + i) / rate;
            const double x = std::sin(2 * M_PI * 100 * tone * t) +
                             0.3 * std::sin(2 * M_PI * 1234.5 * tone * t) +
                             0.2 * std::sin(2 * M_PI * 5000.3 * t);
            block[2 * i] = static_cast<float>(0.99 * std::tanh(drive * x));
            block[2 * i + 1] = static_cast<float>(0.99 * std::tanh((drive - 1.0) * x));
        }
        writer.write(std::span<const float>(block).first(2 * n));
    }
    writer.close();
}

class CountIterations : public vandrel::RunEvents {
public:
    void mark_file(std::size_t, std::optional<std::string>, std::optional<std::string>) override {}
    void set_progress_text(const std::string&) override {}
    void set_progress(double) override {}
    void iteration_measured(std::size_t, int, double, const vandrel::ClipMetrics&) override {
        ++iterations;
    }
    int iterations = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--write-master") {
        write_master(argv[2], argc > 3 ? std::stod(argv[3]) : 5.0, 48000,
                     argc > 4 ? std::stod(argv[4]) : 8.0, argc > 5 ? std::stod(argv[5]) : 1.0);
        return 0;
    }
    const std::string ffmpeg = argc > 1 ? argv[1] : VANDREL_BUNDLED_FFMPEG;
    const double minutes = argc > 2 ? std::stod(argv[2]) : 5.0;
    const int rate = 48000;

    QTemporaryDir dir(QDir::tempPath() + "/vandrel-bench-XXXXXX");
    const std::filesystem::path root = dir.path().toStdString();
    const auto source_path = root / "master.wav";
    write_master(source_path, minutes, rate);
    fmt::print("source: {:.1f} min, {} Hz stereo 24-bit; ffmpeg: {}\n", minutes, rate, ffmpeg);

    auto t0 = Clock::now();
    const vandrel::SampleBlock source = vandrel::read_samples(source_path);
    fmt::print("read source (once per search):  {:7.3f} s\n", seconds_since(t0));

    // One iteration as the search runs it: a fresh work folder, in.wav, the two tools,
    // the decoded file measured block by block, the folder removed.
    constexpr int ROUNDS = 3;
    std::vector<double> write_s, encode_s, decode_s, measure_s, remove_s;
    for (int r = 0; r < ROUNDS; ++r) {
        const double gain = -0.1 * r;
        t0 = Clock::now();
        auto work = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/vandrel-XXXXXX");
        const std::filesystem::path folder = work->path().toStdString();
        const auto in_wav = (folder / "in.wav").string();
        const auto out_m4a = (folder / "out.m4a").string();
        const auto decoded = (folder / "decoded.wav").string();
        vandrel::write_float_wav(in_wav, source, gain < 0 ? vandrel::linear_factor(gain) : 1.0);
        write_s.push_back(seconds_since(t0));
        t0 = Clock::now();
        if (vandrel::encode_aac_libfdk(ffmpeg, in_wav, out_m4a).exit_status != 0) return 1;
        encode_s.push_back(seconds_since(t0));
        t0 = Clock::now();
        if (vandrel::decode_aac(ffmpeg, out_m4a, decoded).exit_status != 0) return 1;
        decode_s.push_back(seconds_since(t0));
        t0 = Clock::now();
        const auto m = vandrel::measure_file(decoded);
        measure_s.push_back(seconds_since(t0));
        (void)m;
        t0 = Clock::now();
        work.reset();
        remove_s.push_back(seconds_since(t0));
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const double w = median(write_s), e = median(encode_s), d = median(decode_s),
                 m = median(measure_s), x = median(remove_s);
    const double own = w + m + x;
    const double total = own + e + d;
    fmt::print("per iteration (median of {}):\n", ROUNDS);
    fmt::print("  work folder + in.wav:      {:7.3f} s\n", w);
    fmt::print("  encode (ffmpeg libfdk):    {:7.3f} s\n", e);
    fmt::print("  decode (ffmpeg):           {:7.3f} s\n", d);
    fmt::print("  read + measure decoded:    {:7.3f} s\n", m);
    fmt::print("  remove work folder:        {:7.3f} s\n", x);
    fmt::print("  own work: {:.3f} s of {:.3f} s = {:.1f} %\n", own, total, 100.0 * own / total);

    // The real search end to end, for comparison with the sum of the stages.
    CountIterations events;
    std::atomic<bool> cancel{false};
    t0 = Clock::now();
    const auto gain = vandrel::find_safe_gain(
        source_path, vandrel::SearchSpec{.step = 0.5},
        vandrel::EncoderChoice{vandrel::ENCODER_LIBFDK, ffmpeg}, ffmpeg, 0, {events, cancel});
    const double search_s = seconds_since(t0);
    fmt::print("real search: gain {} in {} iteration(s), {:.2f} s, {:.3f} s per iteration\n",
               gain ? vandrel::gain_text(*gain) : "none", events.iterations, search_s,
               search_s / std::max(1, events.iterations));
    return 0;
}
