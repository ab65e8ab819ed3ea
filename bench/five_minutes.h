#pragma once
// Five minutes of stereo 44.1 kHz test material shared by the benchmarks.

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace vandrel::bench {

constexpr int RATE = 44100;
constexpr int CHANNELS = 2;
constexpr std::size_t FRAMES = 5 * 60 * RATE;

// Loud band-limited material with peaks near full scale, so the counters work too.
inline const std::vector<float>& five_minutes() {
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

// The material as a 24-bit WAV in the temporary folder (clipped at full scale as a real
// master is), written once, removed at exit.
inline const std::filesystem::path& five_minute_wav() {
    struct File {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("vandrel-bench-" + std::to_string(getpid()) + ".wav");
        File() {
            const auto& s = five_minutes();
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

}  // namespace vandrel::bench
