#include "engine/samples.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>

#include "support/test_audio.h"

namespace vandrel {
namespace {

using ::testing::HasSubstr;

TEST(SamplesTest, IntegerFormatsReadNormalisedToFullScale) {
    test::ScratchDir dir;
    struct Case {
        int format;
        float written;
        float read;
    };
    // libsndfile scales 16-bit by 1/32768 and 24-bit by 1/8388608 on reading.
    const Case cases[] = {
        {SF_FORMAT_PCM_16, -1.0f, -1.0f},
        {SF_FORMAT_PCM_16, 0.5f, 0.5f},
        {SF_FORMAT_PCM_24, -1.0f, -1.0f},
        {SF_FORMAT_FLOAT, 1.5f, 1.5f},  // float keeps values above full scale
    };
    for (const Case& c : cases) {
        const auto path = dir / "x.wav";
        test::write_wav(path, {c.written, 0.0f}, 1, 44100, SF_FORMAT_WAV | c.format);
        const SampleBlock b = read_samples(path);
        EXPECT_EQ(b.channels, 1);
        EXPECT_EQ(b.frames, 2u);
        EXPECT_EQ(b.sample_rate, 44100);
        // Exact comparison works because the expected values are exact in binary: a stored 16-bit
        // 16384 reads as 16384 / 32768 = 0.5.
        EXPECT_EQ(b.samples[0], c.read) << c.format;
    }
}

TEST(SamplesTest, FramesStayInterleavedByChannel) {
    test::ScratchDir dir;
    const auto path = dir / "six.wav";
    // Channels lie 0.1 apart while the frame term stays below 0.01, so swapped channels or frames
    // would show up.
    const auto s = test::generate(100, 6, [](std::size_t i, int c) {
        return static_cast<float>(c) * 0.1f + static_cast<float>(i) * 1e-4f;
    });
    test::write_wav(path, s, 6, 96000);
    const SampleBlock b = read_samples(path);
    EXPECT_EQ(b.channels, 6);
    EXPECT_EQ(b.sample_rate, 96000);
    EXPECT_EQ(b.samples, s);
    // Read in odd-sized blocks, the same frames come out.
    SampleReader reader(path);
    std::vector<float> block(7 * 6), all;
    // read returns frames, not samples. With 7-frame blocks, 100 frames take fourteen full reads
    // and one of 2, so only got * 6 = 12 samples are kept from the last; the rest of the block is
    // stale.
    while (const std::size_t got = reader.read(block))
        all.insert(all.end(), block.begin(), block.begin() + got * 6);
    EXPECT_EQ(all, s);
}

// 16- and 24-bit PCM read as float bit for bit as libsndfile converts it (its double
// read, exact for both), whatever the container and its chunks after the samples, and a
// file cut inside a frame gives the same whole frames.
TEST(SamplesTest, PcmReadsAsFloatExactlyAsLibsndfileConvertsIt) {
    test::ScratchDir dir;
    struct Case {
        int format;
        int channels;
        bool cut;  // the last frame cut short
    };
    const Case cases[] = {
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, false},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, false},
        {SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 3, false},
        {SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 2, false},
        {SF_FORMAT_W64 | SF_FORMAT_PCM_16, 2, false},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, false},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, true},
        {SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("format " + std::to_string(c.format) + ", " + std::to_string(c.channels) +
                     " channels" + (c.cut ? ", cut" : ""));
        const bool pcm16 = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
        const double full = pcm16 ? 32768.0 : 8388608.0;
        // Both extremes, then steps through the whole range.
        const auto samples = test::generate(9001, c.channels, [&](std::size_t i, int ch) {
            if (i == 0) return -1.0f;
            if (i == 1) return static_cast<float>((full - 1.0) / full);
            const auto k =
                static_cast<long long>((i * 7919 + ch * 104729) % (2 * 8388608)) - 8388608;
            return static_cast<float>(std::floor(static_cast<double>(k) / 8388608.0 * full) / full);
        });
        const auto path = dir / "pcm master.wav";
        SF_INFO info{};
        info.channels = c.channels;
        info.samplerate = 44100;
        info.format = c.format;
        SNDFILE* f = test::open_sound_file(path, SFM_WRITE, &info);
        ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
        sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / c.channels));
        // Set late, a title is written after the samples; a cut file ends in them.
        if (!c.cut) sf_set_string(f, SF_STR_TITLE, "chunks after the samples");
        sf_close(f);
        if (c.cut) std::filesystem::resize_file(path, std::filesystem::file_size(path) - 1 - 40);

        std::vector<float> want;
        {
            SampleReader reader(path);
            std::vector<double> block(4096 * c.channels);
            while (const std::size_t got = reader.read(std::span<double>(block)))
                for (std::size_t i = 0; i < got * c.channels; ++i)
                    want.push_back(static_cast<float>(block[i]));
        }
        ASSERT_EQ(want.size() == samples.size(), !c.cut);
        SampleReader reader(path);
        std::vector<float> block(1000 * c.channels);
        std::vector<float> got_all;
        while (const std::size_t got = reader.read(std::span<float>(block)))
            got_all.insert(got_all.end(), block.begin(), block.begin() + got * c.channels);
        ASSERT_EQ(got_all.size(), want.size());
        EXPECT_EQ(std::memcmp(got_all.data(), want.data(), want.size() * sizeof(float)), 0);
    }
}

TEST(SamplesTest, FloatWavIsWrittenScaledWithoutChangingTheSource) {
    test::ScratchDir dir;
    SampleBlock b{{0.5f, -1.0f, 2.0f, 0.25f}, 2, 2, 48000};
    const auto plain = dir / "plain.wav";
    const auto half = dir / "half.wav";
    write_float_wav(plain, b, 1.0);
    write_float_wav(half, b, 0.5);
    EXPECT_EQ(read_samples(plain).samples, b.samples);
    EXPECT_EQ(read_samples(half).samples, (std::vector<float>{0.25f, -0.5f, 1.0f, 0.125f}));
    EXPECT_EQ(read_format(half) & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    // The 2.0 would be 1.0 here if the 0.5 gain had been applied in place.
    EXPECT_EQ(b.samples[2], 2.0f);
}

TEST(SamplesTest, FailuresCarryLibsndfilesMessageAndTheFile) {
    test::ScratchDir dir;
    const auto text = dir / "notes.wav";
    std::ofstream(text) << "just text, no audio";
    for (const auto& path : {dir / "missing.wav", text}) {
        try {
            read_samples(path);
            ADD_FAILURE() << path;
        } catch (const SndfileError& e) {
            EXPECT_THAT(e.what(), HasSubstr(path.string()));
            EXPECT_GT(std::string(e.what()).size(), path.string().size() + 2);
            // One sentence: libsndfile's own full stop does not stand before the file.
            EXPECT_THAT(e.what(), ::testing::Not(HasSubstr(".: ")));
        }
    }
    EXPECT_THROW(
        write_float_wav(dir / "no" / "such" / "folder.wav", SampleBlock{{0.0f}, 1, 1, 44100}, 1.0),
        SndfileError);
}

#if !defined(_WIN32)
// The system opens paths longer than libsndfile's own buffer for a name (about 1 KB);
// reading and writing go by descriptor, so such a path works as any other.
TEST(SamplesTest, PathsOverAKilobyteAreReadAndWritten) {
    test::ScratchDir dir;
    const auto folder = test::deep_folder(dir.path());
    const auto path = folder / test::from_utf8("Ärger.wav");
    ASSERT_GT(test::utf8(path).size(), 1024u);
    const SampleBlock b{{0.5f, -0.25f, 0.125f, 1.0f}, 2, 2, 44100};
    write_float_wav(path, b, 1.0);
    EXPECT_EQ(read_samples(path).samples, b.samples);
    SampleReader reader(path);
    EXPECT_EQ(reader.frames(), 2u);
    try {
        read_samples(folder / "missing.wav");
        ADD_FAILURE() << "a missing file was read";
    } catch (const SndfileError& e) {
        EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
        EXPECT_THAT(e.what(), HasSubstr(test::utf8(folder / "missing.wav")));
    }
}
#endif

}  // namespace
}  // namespace vandrel
