// What hashing all of a source's audio costs. A search reads every sample of its
// source in each iteration anyway; the hash adds only its own arithmetic there (and the
// read as doubles instead of floats). `run --gains` reads the file once more to check
// it against its report. Times, per master length, the median of ROUNDS of:
//   float read      - the source streamed as floats, as an iteration read it before
//   double+hash     - streamed as doubles, hashed and turned into floats, as it reads now
//   audio_hash_of   - the whole-file check of `run --gains`
//   sampled         - the sampled fingerprint that reports carried before
// The file is in the page cache after the first round, as it is for a search.
//
//   bench_audio_hash DIR MINUTES... [--rounds N]
// DIR takes 24-bit 48 kHz stereo masters of each length (made once, kept).

#include <fmt/format.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/samples.h"
#include "engine/source_identity.h"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <typename F>
double timed(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void write_master(const std::filesystem::path& path, double minutes) {
    constexpr int RATE = 48000;
    const auto frames = static_cast<std::size_t>(minutes * 60.0 * RATE);
    vandrel::SampleWriter writer(path, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, RATE);
    std::vector<float> block(2 * 65536);
    for (std::size_t first = 0; first < frames; first += 65536) {
        const std::size_t n = std::min<std::size_t>(65536, frames - first);
        for (std::size_t i = 0; i < n; ++i) {
            const double t = static_cast<double>(first + i) / RATE;
            const double x = std::sin(2 * M_PI * 110.0 * t) + 0.3 * std::sin(2 * M_PI * 1234.5 * t);
            block[2 * i] = static_cast<float>(0.7 * std::tanh(2.0 * x));
            block[2 * i + 1] = static_cast<float>(0.6 * std::tanh(2.5 * x));
        }
        writer.write(std::span<const float>(block).first(2 * n));
    }
    writer.close();
}

constexpr std::size_t BLOCK_FRAMES = 65536;

double float_read(const std::filesystem::path& path) {
    vandrel::SampleReader reader(path);
    std::vector<float> block(BLOCK_FRAMES * reader.channels());
    double sum = 0.0;  // keeps the reads from being optimised away
    while (const std::size_t got = reader.read(std::span<float>(block)))
        sum += block[got - 1];
    return sum;
}

double double_read_hashed(const std::filesystem::path& path) {
    vandrel::SampleReader reader(path);
    std::vector<double> read(BLOCK_FRAMES * reader.channels());
    std::vector<float> block(read.size());
    vandrel::AudioHash hash;
    double sum = 0.0;
    while (const std::size_t got = reader.read(std::span<double>(read))) {
        const auto part = std::span<const double>(read).first(got * reader.channels());
        hash.add(part);
        std::transform(part.begin(), part.end(), block.begin(),
                       [](double v) { return static_cast<float>(v); });
        sum += block[got - 1];
    }
    return sum + static_cast<double>(hash.value() & 1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fmt::print(stderr, "usage: {} DIR MINUTES... [--rounds N]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::vector<double> lengths;
    int rounds = 5;
    for (int a = 2; a < argc; ++a) {
        const std::string arg = argv[a];
        if (arg == "--rounds" && a + 1 < argc) {
            rounds = std::stoi(argv[++a]);
        } else {
            lengths.push_back(std::stod(arg));
        }
    }
    std::filesystem::create_directories(dir);
    fmt::print("{:>8} {:>9} {:>11} {:>13} {:>14} {:>9}\n", "minutes", "MB", "float read",
               "double+hash", "audio_hash_of", "sampled");
    for (const double minutes : lengths) {
        const auto path = dir / fmt::format("master-{:g}min.wav", minutes);
        if (!std::filesystem::exists(path)) write_master(path, minutes);
        std::vector<double> plain, hashed, whole, sampled;
        double sink = 0.0;
        for (int r = 0; r < rounds; ++r) {
            plain.push_back(timed([&] { sink += float_read(path); }));
            hashed.push_back(timed([&] { sink += double_read_hashed(path); }));
            whole.push_back(timed([&] { sink += double(vandrel::audio_hash_of(path) & 1); }));
            sampled.push_back(
                timed([&] { sink += double(vandrel::sampled_fingerprint(path)[0]); }));
        }
        fmt::print("{:>8g} {:>9.0f} {:>10.3f}s {:>12.3f}s {:>13.3f}s {:>8.4f}s{}\n", minutes,
                   std::filesystem::file_size(path) / 1e6, median(plain), median(hashed),
                   median(whole), median(sampled), sink == 0.12345 ? " " : "");
    }
    return 0;
}
