#pragma once
// Generated test audio (and, through scratch.h, scratch folders) for the tests.

#if defined(_WIN32)
#include <cwchar>
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1  // sf_wchar_open
#endif
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace vandrel::test {

// libsndfile's sf_open of a path (by its wide name on Windows, where a narrow one goes
// through the ANSI code page).
inline SNDFILE* open_sound_file(const std::filesystem::path& path, int mode, SF_INFO* info) {
#if defined(_WIN32)
    return sf_wchar_open(path.c_str(), mode, info);
#else
    return sf_open(path.c_str(), mode, info);
#endif
}

// Writes interleaved float samples in the given libsndfile format (default 32-bit
// float WAV) without any normalisation surprises.
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& interleaved,
                      int channels, int sample_rate, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = sample_rate;
    info.format = format;
    SNDFILE* f = open_sound_file(path, SFM_WRITE, &info);
    if (f == nullptr) throw std::runtime_error(std::string("test wav: ") + sf_strerror(nullptr));
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
}

// frames x channels from f(frame, channel).
inline std::vector<float> generate(std::size_t frames, int channels,
                                   const std::function<float(std::size_t, int)>& f) {
    std::vector<float> s(frames * channels);
    for (std::size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            s[i * channels + c] = f(i, c);
    return s;
}

// Makes 20 KB of a 32-bit float WAV three times hotter in place, keeping its size and
// modification time: a passage between any sixteen 64 KiB slices of a file of 1.2 MB or
// more, which a fingerprint of sampled bytes would miss.
inline void heat_passage_in_place(const std::filesystem::path& path) {
    const auto time = std::filesystem::last_write_time(path);
    {
        const auto size = std::filesystem::file_size(path);
        const std::uintmax_t at = ((size - 65536) * 7 / 15 + 70000) / 8 * 8;
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        std::vector<float> passage(5000);
        f.seekg(static_cast<std::streamoff>(at));
        f.read(reinterpret_cast<char*>(passage.data()), 20000);
        for (float& v : passage)
            v *= 3.0f;
        f.seekp(static_cast<std::streamoff>(at));
        f.write(reinterpret_cast<const char*>(passage.data()), 20000);
    }
    std::filesystem::last_write_time(path, time);
}

}  // namespace vandrel::test
