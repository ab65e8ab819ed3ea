#pragma once
// Five minutes of stereo 44.1 kHz test material shared by the benchmarks.

#include <cmath>
#include <cstddef>
#include <random>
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

}  // namespace vandrel::bench
