// Writes the masters that the Windows check measures on both builds: a few seconds each,
// stereo, with sample and inter-sample overs, in the formats masters come in, one of them
// under a name with letters outside every ANSI code page.
//
//   make_masters FOLDER

#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Master {
    const char* name;
    int format;
    int rate;
    double seconds;
    double level;  // peak of the tones, linear
};

// Tones near a quarter of the rate (whose peaks fall between samples) under noise from a
// fixed generator: the same bytes on every run.
std::vector<float> master_samples(const Master& m) {
    const auto frames = static_cast<std::size_t>(m.seconds * m.rate);
    std::vector<float> s(frames * 2);
    std::uint32_t state = 25;
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / m.rate;
        for (int c = 0; c < 2; ++c) {
            state = state * 1664525U + 1013904223U;
            const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.05;
            const double tone =
                std::sin(2 * 3.141592653589793 * (m.rate / 4.0 - 7.0 - c) * t + 0.785398 * c) *
                    0.7 +
                std::sin(2 * 3.141592653589793 * 997.0 * t) * 0.3;
            s[i * 2 + c] = static_cast<float>(m.level * tone + noise);
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_masters FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder(argv[1]);
    std::filesystem::create_directories(folder);
    const Master masters[] = {
        {"tones 24 bit.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 20.0, 1.0},
        {"tones float 96k.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 96000, 8.0, 1.12},
        {"quiet 16 bit.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 10.0, 0.5},
        {"Song é ł ж 歌.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, 6.0, 0.99},
    };
    for (const Master& m : masters) {
        const std::vector<float> s = master_samples(m);
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = m.rate;
        info.format = m.format;
        const std::string path = (folder / m.name).string();
        SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
        if (f == nullptr) {
            std::fprintf(stderr, "make_masters: %s: %s\n", path.c_str(), sf_strerror(nullptr));
            return 1;
        }
        sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        sf_writef_float(f, s.data(), static_cast<sf_count_t>(s.size() / 2));
        sf_close(f);
    }
    return 0;
}
