#pragma once
// Sources in every sample format libsndfile writes, and the samples and files of their
// attenuated copies as stored, for the tests of engine/output/.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/test_audio.h"

namespace vandrel::test {

namespace fs = std::filesystem;

// More than one block of the writer, and a partial one.
inline constexpr std::size_t FRAMES = 40000;

inline bool is_float_encoding(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// Bits below one step of the encoding in libsndfile's left-aligned integers.
inline int lsb_shift(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 24;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 8;
        default:
            return 0;
    }
}

// Noise over the whole range of the encoding, its two extremes first; float encodings
// also get values beyond full scale, which they can hold.
inline void write_source(const fs::path& path, int format, int channels, int rate,
                         std::size_t frames = FRAMES, unsigned seed = 1) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = test::open_sound_file(path, SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::mt19937 rng(seed);
    const std::size_t n = frames * static_cast<std::size_t>(channels);
    if (is_float_encoding(format)) {
        std::uniform_real_distribution<double> d(-1.2, 1.2);
        std::vector<double> s(n);
        for (double& v : s)
            v = d(rng);
        s[0] = -1.0;
        s[1] = 1.0;
        sf_writef_double(f, s.data(), static_cast<sf_count_t>(frames));
    } else {
        const int shift = lsb_shift(format);
        const int top = static_cast<int>((std::int64_t{1} << (31 - shift)) - 1);
        std::uniform_int_distribution<int> d(-top - 1, top);
        std::vector<int> s(n);
        for (int& v : s)
            v = static_cast<int>(static_cast<unsigned>(d(rng)) << shift);
        s[0] = std::numeric_limits<int>::min();
        s[1] = static_cast<int>(static_cast<unsigned>(top) << shift);
        sf_writef_int(f, s.data(), static_cast<sf_count_t>(frames));
    }
    ASSERT_EQ(sf_close(f), 0);
}

// A file's format and its samples as stored: integers left-aligned for integer
// encodings, doubles for float encodings, without any normalisation in between.
struct Stored {
    SF_INFO info{};
    std::vector<int> ints;
    std::vector<double> reals;
};

inline Stored read_stored(const fs::path& path) {
    Stored s;
    SNDFILE* f = test::open_sound_file(path, SFM_READ, &s.info);
    if (f == nullptr)
        throw std::runtime_error(sf_strerror(nullptr) + std::string(": ") + path.string());
    const auto n = static_cast<std::size_t>(s.info.frames * s.info.channels);
    if (is_float_encoding(s.info.format)) {
        s.reals.resize(n);
        sf_readf_double(f, s.reals.data(), s.info.frames);
    } else {
        s.ints.resize(n);
        sf_readf_int(f, s.ints.data(), s.info.frames);
    }
    sf_close(f);
    return s;
}

inline std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> part_files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".part") names.push_back(e.path().filename().string());
    }
    return names;
}

}  // namespace vandrel::test
