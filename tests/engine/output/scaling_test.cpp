#include "engine/output/scaling.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "copy_fixtures.h"
#include "engine/gain.h"
#include "engine/output/write_attenuated.h"
#include "engine/samples.h"
#include "engine/search/gain_grid.h"
#include "support/scratch.h"
#include "support/test_audio.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace test;  // ScratchDir, and the sources and copies of copy_fixtures.h

TEST(ScalingTest, KeepsTheFormatAndScalesEverySample) {
    struct Case {
        const char* name;
        int format;
        int channels;
        int rate;
    };
    const Case cases[] = {
        {"16-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100},
        {"16-bit 6 ch", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000},
        {"24-bit mono", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1, 96000},
        {"24-bit 6 ch", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, 44100},
        {"float mono", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1, 48000},
        {"float 6 ch", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 6, 96000},
        {"8-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 44100},
        {"32-bit int stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 2, 48000},
        {"double stereo", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 2, 44100},
        {"extensible 24-bit 6 ch", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, 48000},
    };
    for (const Case& c : cases) {
        for (const double gain : {0.0, -1.0, -6.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(gain) + " dB");
            ScratchDir dir;
            const fs::path src = dir / "Song.wav";
            write_source(src, c.format, c.channels, c.rate);
            const fs::path out = write_attenuated(src, gain, (dir / "out").string());

            const Stored a = read_stored(src);
            const Stored b = read_stored(out);
            EXPECT_EQ(b.info.format, c.format);
            EXPECT_EQ(b.info.channels, c.channels);
            EXPECT_EQ(b.info.samplerate, c.rate);
            ASSERT_EQ(b.info.frames, static_cast<sf_count_t>(FRAMES));
            if (gain == 0.0) {
                // The null test: not one sample may differ.
                EXPECT_EQ(b.ints, a.ints);
                EXPECT_EQ(b.reals, a.reals);
                continue;
            }
            const double factor = linear_factor(gain);
            const int shift = lsb_shift(c.format);
            std::size_t off = 0;
            for (std::size_t i = 0; i < a.ints.size(); ++i) {
                const double want = std::round(static_cast<double>(a.ints[i] >> shift) * factor);
                if (std::abs((b.ints[i] >> shift) - want) > 1.0) ++off;
            }
            const bool as_float = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT;
            const double eps = as_float ? std::numeric_limits<float>::epsilon()
                                        : std::numeric_limits<double>::epsilon();
            for (std::size_t i = 0; i < a.reals.size(); ++i) {
                const double want = a.reals[i] * factor;
                if (std::abs(b.reals[i] - want) > std::abs(want) * eps) ++off;
            }
            EXPECT_EQ(off, 0u) << "samples more than one step away from source x factor";
        }
    }
}

// The rounding error of an attenuated copy, in steps of its encoding: the stored value
// minus the ideal one (source x factor).
struct ErrorStats {
    double mean = 0.0;
    double variance = 0.0;
    double correlation = 0.0;               // with the ideal value
    double worst_level_mean = 0.0;          // largest |mean| among the error at one source value
    double worst_level_variance_gap = 0.0;  // largest |variance - 0.25| at one source value
};

ErrorStats rounding_error(const std::vector<int>& source, const std::vector<int>& copy, int shift,
                          double factor) {
    const double step = std::ldexp(1.0, shift);
    const auto n = static_cast<double>(source.size());
    double sx = 0, se = 0, sxx = 0, see = 0, sxe = 0;
    std::map<int, std::pair<std::vector<double>, int>> by_level;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const double ideal = source[i] / step * factor;
        const double e = copy[i] / step - ideal;
        sx += ideal;
        se += e;
        sxx += ideal * ideal;
        see += e * e;
        sxe += ideal * e;
        by_level[source[i]].first.push_back(e);
    }
    ErrorStats s;
    s.mean = se / n;
    s.variance = see / n - s.mean * s.mean;
    const double cov = sxe / n - (sx / n) * s.mean;
    const double var_x = sxx / n - (sx / n) * (sx / n);
    s.correlation = cov / std::sqrt(var_x * s.variance);
    for (const auto& [level, entry] : by_level) {
        const auto& errors = entry.first;
        if (errors.size() < 1000) continue;
        double m = 0, v = 0;
        for (const double e : errors)
            m += e;
        m /= static_cast<double>(errors.size());
        for (const double e : errors)
            v += (e - m) * (e - m);
        v /= static_cast<double>(errors.size());
        s.worst_level_mean = std::max(s.worst_level_mean, std::abs(m));
        s.worst_level_variance_gap = std::max(s.worst_level_variance_gap, std::abs(v - 0.25));
    }
    return s;
}

// A sine of 3 steps' amplitude, turned down by 5 dB: plain rounding leaves an error that
// follows the signal; triangular dither leaves one of mean 0 and variance 1/4 step^2
// (1/12 of the rounding plus 2/12 of the dither) at every signal value.
TEST(ScalingTest, TpdfDitherLeavesAnErrorIndependentOfTheSignal) {
    constexpr std::size_t N = 200000;
    const double factor = linear_factor(-5.0);
    for (const int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_PCM_U8}) {
        ScratchDir dir;
        const int shift = lsb_shift(format);
        std::vector<int> source(N);
        for (std::size_t i = 0; i < N; ++i) {
            const double v = 3.0 * std::sin(2.0 * M_PI * 997.0 * static_cast<double>(i) / 44100.0);
            source[i] = static_cast<int>(std::lround(v)) * (1 << shift);
        }
        const fs::path src = dir / "low.wav";
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 44100;
        info.format = format;
        SNDFILE* f = test::open_sound_file(src, SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_writef_int(f, source.data(), static_cast<sf_count_t>(N / 2));
        sf_close(f);

        const auto plain = rounding_error(
            source, read_stored(write_attenuated(src, -5.0, (dir / "plain").string())).ints, shift,
            factor);
        EXPECT_GT(std::abs(plain.correlation), 0.2) << format;
        EXPECT_GT(plain.worst_level_mean, 0.1) << format;

        const fs::path out =
            write_attenuated(src, -5.0, (dir / "tpdf").string(), nullptr, nullptr, Dither::tpdf);
        const Stored copy = read_stored(out);
        EXPECT_EQ(copy.info.format, format);
        const auto dithered = rounding_error(source, copy.ints, shift, factor);
        EXPECT_LT(std::abs(dithered.correlation), 0.02) << format;
        EXPECT_LT(std::abs(dithered.mean), 0.01) << format;
        EXPECT_NEAR(dithered.variance, 0.25, 0.01) << format;
        EXPECT_LT(dithered.worst_level_mean, 0.03) << format;
        EXPECT_LT(dithered.worst_level_variance_gap, 0.03) << format;
    }
}

// Where dither does not apply, the option changes no byte: a 0 dB copy of any format
// (the source's samples exactly), and attenuated copies of 24-bit, 32-bit and float.
// A file's bytes with the time stamp of its PEAK chunk (if any) zeroed: libsndfile writes
// the second of the write there, so two copies written either side of a second differ
// in it alone.
std::string bytes_but_peak_time(const fs::path& path) {
    std::string bytes = file_bytes(path);
    std::size_t at = 12;  // the first chunk after "RIFF", its size and "WAVE"
    while (at + 8 <= bytes.size()) {
        std::uint32_t size = 0;
        for (int i = 3; i >= 0; --i)
            size = (size << 8) | static_cast<unsigned char>(bytes[at + 4 + i]);
        if (bytes.compare(at, 4, "PEAK") == 0 && at + 16 <= bytes.size())
            bytes.replace(at + 12, 4, 4, '\0');
        at += 8 + size + (size & 1);
    }
    return bytes;
}

TEST(ScalingTest, DitherLeavesOtherCopiesUnchanged) {
    struct Case {
        int format;
        double gain;
    };
    const Case cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.0},  {SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 0.0},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, -3.0}, {SF_FORMAT_WAV | SF_FORMAT_PCM_32, -3.0},
        {SF_FORMAT_WAV | SF_FORMAT_FLOAT, -3.0},  {SF_FORMAT_WAV | SF_FORMAT_DOUBLE, -3.0},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const fs::path src = dir / "src.wav";
        write_source(src, c.format, 2, 44100);
        const fs::path off = write_attenuated(src, c.gain, (dir / "off").string());
        const fs::path on =
            write_attenuated(src, c.gain, (dir / "on").string(), nullptr, nullptr, Dither::tpdf);
        EXPECT_EQ(bytes_but_peak_time(on), bytes_but_peak_time(off)) << c.format;
        if (c.gain == 0.0) {
            const Stored a = read_stored(src);
            const Stored b = read_stored(on);
            EXPECT_EQ(a.ints, b.ints) << c.format;
        }
    }
    // The 16-bit copy below 0 dB is where it does apply.
    ScratchDir dir;
    const fs::path src = dir / "src.wav";
    write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100);
    EXPECT_NE(file_bytes(write_attenuated(src, -3.0, (dir / "on").string(), nullptr, nullptr,
                                          Dither::tpdf)),
              file_bytes(write_attenuated(src, -3.0, (dir / "off").string())));
}

// Whether a gain silences a copy is decided as the copy is rounded: the rule agrees with
// the copies written, at the edges of each encoding's smallest step.
TEST(ScalingTest, ACopyIsSilentExactlyWhenTheRuleSaysSo) {
    ScratchDir dir;
    struct Case {
        int format;
        float peak;
        double gain_db;
        bool silent;
    };
    const float lsb24 = std::ldexp(1.0f, -23);
    const Case cases[] = {
        {SF_FORMAT_PCM_24, lsb24, -5.8, false},   // half a step and more rounds up
        {SF_FORMAT_PCM_24, lsb24, -6.2, true},    // less than half a step
        {SF_FORMAT_PCM_24, 1.0f, -150.0, true},   // 2^23 x 10^-7.5 = 0.27 steps
        {SF_FORMAT_PCM_24, 1.0f, -140.0, false},  // 0.84 steps
        {SF_FORMAT_PCM_16, 1.0f, -90.0, false},   {SF_FORMAT_PCM_16, 1.0f, -100.0, true},
        {SF_FORMAT_FLOAT, 1.0f, -500.0, false},    // 1e-25 is a float
        {SF_FORMAT_FLOAT, 1.0f, -1000.0, true},    // 1e-50 rounds to zero in a float
        {SF_FORMAT_DOUBLE, 1.0f, -1000.0, false},  // not in a double
        {SF_FORMAT_PCM_24, 0.0f, -200.0, false},   // nothing to silence
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", peak " + std::to_string(c.peak) +
                     ", " + std::to_string(c.gain_db) + " dB");
        const auto src = dir / "quiet source.wav";
        write_wav(src, {0.0f, c.peak, -c.peak * 0.5f, 0.0f}, 1, 44100, SF_FORMAT_WAV | c.format);
        double peak = 0.0;
        {
            SampleReader reader(src);
            std::vector<double> s(4);
            reader.read(std::span<double>(s));
            for (const double v : s)
                peak = std::max(peak, std::abs(v));
        }
        // The copy as scaled, written straight through copy_scaled.
        const auto scaled = dir / "scaled.wav";
        {
            SampleReader source(src);
            SampleWriter writer(scaled, source.format(), source.channels(), source.sample_rate());
            const CopyRead read =
                copy_scaled(source, writer, linear_factor(c.gain_db), Dither::off, nullptr);
            writer.close(SampleWriter::Durability::synced);
            EXPECT_EQ(read.peak, peak) << "the peak copy_scaled read";
        }
        SampleReader reader(scaled);
        std::vector<double> s(4);
        ASSERT_EQ(reader.read(std::span<double>(s)), 4u);
        const bool copy_silent = std::all_of(s.begin(), s.end(), [](double v) { return v == 0.0; });
        EXPECT_EQ(copy_silent && c.peak != 0.0f, c.silent) << "the copy itself";
        SampleReader source(src);
        EXPECT_EQ(copy_would_be_silent(peak, source.format(), linear_factor(c.gain_db)), c.silent);
        // The deliverable: a gain that would leave nothing is refused, with or without
        // dither, and leaves no file behind.
        for (const Dither dither : {Dither::off, Dither::tpdf}) {
            const auto out = dir / fmt::format("copy {} {}", &c - cases, static_cast<int>(dither));
            if (c.silent) {
                EXPECT_THROW(write_attenuated(src, c.gain_db, out.string(), nullptr, nullptr,
                                              CopyOptions{.dither = dither}),
                             GainWouldSilence);
                if (fs::exists(out)) {
                    for (const auto& e : fs::recursive_directory_iterator(out))
                        EXPECT_FALSE(e.is_regular_file()) << "left: " << e.path();
                }
            } else {
                EXPECT_NO_THROW(write_attenuated(src, c.gain_db, out.string(), nullptr, nullptr,
                                                 CopyOptions{.dither = dither}));
            }
        }
    }
}

}  // namespace
}  // namespace vandrel
