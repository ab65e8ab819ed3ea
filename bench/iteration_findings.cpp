// What the run's findings cost a search iteration: the clip map collected while the
// decode is measured, and the source's loudness read while the work file is written.
// Times whole iterations (encode_decode_measure, real encoder) with and without the
// hooks, in turns so that drift of the machine hits both alike, and the program's own
// part of an iteration (writing the scaled work file and measuring the decode) the same
// way.
//
//   bench_iteration_findings [FFMPEG] [MINUTES] [ROUNDS] [BASE]
// FFMPEG defaults to the one in the build's resource folder; 5 minutes, 5 rounds. BASE
// (0 to 1, default 0.6) is the master's level between its swells: at 1 it sits at full
// scale throughout and clips almost everywhere once encoded (the map's worst case); at
// 0.6 only the swells, a few seconds every 20, reach full scale, as in a loud master.

#include <fmt/format.h>
#include <sndfile.h>

#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/clip_map.h"
#include "engine/clip_metrics.h"
#include "engine/gain.h"
#include "engine/loudness.h"
#include "engine/samples.h"
#include "engine/search/search_engine.h"
#include "toolchain/commands.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A loud master with passages that clip once encoded: limited low tones whose level
// swells from `base` to full scale every 20 seconds.
void write_master(const std::filesystem::path& path, double minutes, int rate, double base) {
    const auto frames = static_cast<std::size_t>(minutes * 60.0 * rate);
    vandrel::SampleWriter writer(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, rate);
    std::vector<float> block(2 * 65536);
    for (std::size_t first = 0; first < frames; first += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, frames - first);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(first + i) / rate;
            const double swell = std::pow(std::sin(M_PI * t / 20.0), 8.0);
            const double level = 0.99 * (base + (1.0 - base) * swell);
            const double x = std::sin(2 * M_PI * 100 * t) + 0.3 * std::sin(2 * M_PI * 1234.5 * t) +
                             0.2 * std::sin(2 * M_PI * 5000.3 * t);
            block[2 * i] = static_cast<float>(level * std::tanh(8.0 * x));
            block[2 * i + 1] = static_cast<float>(level * std::tanh(7.0 * x));
        }
        writer.write(std::span<const float>(block).first(2 * n));
    }
    writer.close();
}

// The hooks a run gives its iteration at 0 dB: loudness from the source blocks, the map
// of the decode.
struct Findings {
    std::unique_ptr<vandrel::LoudnessMeter> meter;
    std::optional<vandrel::ClipMap> map;

    vandrel::IterationHooks hooks() {
        vandrel::IterationHooks h;
        h.inspect_source = [this](const vandrel::SourceAudio& s, std::span<const float> block) {
            if (!meter) meter = std::make_unique<vandrel::LoudnessMeter>(s.channels, s.sample_rate);
            meter->feed(block);
        };
        h.clip_map = [this](vandrel::ClipMap m) { map = std::move(m); };
        return h;
    }
};

}  // namespace

int main(int argc, char** argv) {
    const std::string ffmpeg = argc > 1 ? argv[1] : VANDREL_BUNDLED_FFMPEG;
    const double minutes = argc > 2 ? std::stod(argv[2]) : 5.0;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    const double base = argc > 4 ? std::stod(argv[4]) : 0.6;

    QTemporaryDir dir(QDir::tempPath() + "/vandrel-bench-XXXXXX");
    const std::filesystem::path root = dir.path().toStdString();
    const auto master = root / "master.wav";
    write_master(master, minutes, 44100, base);
    const vandrel::SourceAudio source = vandrel::open_source(master);
    const vandrel::EncoderChoice encoder{vandrel::ENCODER_LIBFDK, ffmpeg};
    fmt::print(
        "source: {:.1f} min, 44100 Hz stereo 24-bit, level {:.2f} between swells; ffmpeg: "
        "{}\n",
        minutes, base, ffmpeg);

    // Whole iterations at 0 dB, plain and with the findings, in turns.
    std::vector<double> plain_s, findings_s;
    std::size_t clipping_bins = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        vandrel::encode_decode_measure(source, 0.0, 0, vandrel::EncodeChain{encoder, ffmpeg},
                                       nullptr);
        plain_s.push_back(seconds_since(t0));
        Findings f;
        t0 = Clock::now();
        vandrel::encode_decode_measure(source, 0.0, 0, vandrel::EncodeChain{encoder, ffmpeg},
                                       nullptr, 0.0, f.hooks());
        findings_s.push_back(seconds_since(t0));
        clipping_bins = 0;
        for (const auto& bin : f.map->cells)
            clipping_bins += bin.clips() ? 1 : 0;
    }
    const double p = median(plain_s), f = median(findings_s);
    fmt::print(
        "whole iteration (median of {}): plain {:.3f} s, with map and loudness {:.3f} s: "
        "{:+.1f} %  ({} of the map's bins clip)\n",
        rounds, p, f, 100.0 * (f - p) / p, clipping_bins);

    // The program's own part: the decode measured block by block (with and without the
    // map) and the source read block by block (with and without the loudness meter).
    const auto decoded = root / "decoded.wav";
    const auto m4a = root / "out.m4a";
    if (vandrel::encode_aac_libfdk(ffmpeg, master.string(), m4a.string()).exit_status != 0 ||
        vandrel::decode_aac(ffmpeg, m4a.string(), decoded.string()).exit_status != 0)
        return 1;
    const auto measure = [&](bool map) {
        vandrel::SampleReader reader(decoded);
        vandrel::ClipMeter meter(reader.channels(), 0.0);
        if (map)
            meter.collect_map(static_cast<std::int64_t>(reader.frames()), reader.sample_rate());
        std::vector<float> block(65536 * 2);
        while (const std::size_t got = reader.read(block))
            meter.feed(std::span<const float>(block).first(got * 2));
        return meter.result(reader.sample_rate()).isp_count;
    };
    const auto read_source = [&](bool loudness) {
        vandrel::SampleReader reader(master);
        std::optional<vandrel::LoudnessMeter> meter;
        if (loudness) meter.emplace(reader.channels(), reader.sample_rate());
        std::vector<float> block(65536 * 2);
        double sum = 0.0;
        while (const std::size_t got = reader.read(block)) {
            const auto samples = std::span<const float>(block).first(got * 2);
            if (meter) meter->feed(samples);
            sum += samples[0];
        }
        return sum;
    };
    std::vector<double> m0, m1, r0, r1;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        (void)measure(false);
        m0.push_back(seconds_since(t0));
        t0 = Clock::now();
        (void)measure(true);
        m1.push_back(seconds_since(t0));
        t0 = Clock::now();
        (void)read_source(false);
        r0.push_back(seconds_since(t0));
        t0 = Clock::now();
        (void)read_source(true);
        r1.push_back(seconds_since(t0));
    }
    fmt::print("measure the decode ({} ISP overs): {:.3f} s, with the map {:.3f} s: {:+.1f} %\n",
               measure(false), median(m0), median(m1),
               100.0 * (median(m1) - median(m0)) / median(m0));
    fmt::print("read the source:    {:.3f} s, with loudness {:.3f} s: {:+.3f} s\n", median(r0),
               median(r1), median(r1) - median(r0));
    fmt::print("own work of an iteration (read + measure) with both: {:+.1f} %\n",
               100.0 * ((median(m1) + median(r1)) - (median(m0) + median(r0))) /
                   (median(m0) + median(r0)));
    return 0;
}
