#include "engine/samples.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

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
        EXPECT_EQ(b.samples[0], c.read) << c.format;
    }
}

TEST(SamplesTest, FramesStayInterleavedByChannel) {
    test::ScratchDir dir;
    const auto path = dir / "six.wav";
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
    while (const std::size_t got = reader.read(block))
        all.insert(all.end(), block.begin(), block.begin() + got * 6);
    EXPECT_EQ(all, s);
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

// The system opens paths longer than libsndfile's own buffer for a name (about 1 KB);
// reading and writing go by descriptor, so such a path works as any other.
TEST(SamplesTest, PathsOverAKilobyteAreReadAndWritten) {
    test::ScratchDir dir;
    const auto folder = test::deep_folder(dir.path());
    const auto path = folder / "Ärger.wav";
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

}  // namespace
}  // namespace vandrel
