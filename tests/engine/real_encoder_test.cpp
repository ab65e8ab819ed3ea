// End to end with the real ffmpeg and libfdk_aac that the setup script builds into the
// resource folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>

#include "engine/batch_run.h"
#include "engine/clip_metrics.h"
#include "engine/samples.h"
#include "engine/search/search_engine.h"
#include "support/test_audio.h"
#include "toolchain/commands.h"

namespace vandrel {
namespace {

const std::string FFMPEG = VANDREL_BUNDLED_FFMPEG;

class RealEncoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(FFMPEG))
            << FFMPEG << " is missing: build with scripts/setup.sh, which makes it";
    }
    test::ScratchDir scratch_;
};

// A heavily limited low tone: near-square waves at 0.995 whose samples and
// oversampled waveform stay below full scale, but whose harmonics the encoder cuts off,
// so the decoded waveform overshoots (the Gibbs ringing of a band-limited square).
std::vector<float> limited_master(std::size_t frames, int rate, double drive = 8.0,
                                  int channels = 2) {
    std::vector<float> s(frames * channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double x = std::sin(2 * M_PI * 100 * t) + 0.3 * std::sin(2 * M_PI * 1234.5 * t);
        for (int c = 0; c < channels; ++c) {
            s[i * channels + c] =
                static_cast<float>(0.995 * std::tanh(drive * (1.0 - 0.1 * c) * x));
        }
    }
    return s;
}

class Silent : public RunEvents {
public:
    void mark_file(std::size_t, std::optional<std::string>, std::optional<std::string>) override {}
    void set_progress_text(const std::string&) override {}
    void set_progress(double) override {}
    void iteration_measured(std::size_t, int, double gain, const ClipMetrics& m) override {
        seen.emplace_back(gain, m);
    }
    std::vector<std::pair<double, ClipMetrics>> seen;
};

TEST_F(RealEncoderTest, MasterThatClipsOnlyAfterEncodingConvergesBelowZero) {
    const int rate = 44100;
    const auto samples = limited_master(rate * 4, rate);
    const ClipMetrics source = measure_metrics(samples, 2, rate);
    ASSERT_EQ(source.sp_count, 0);
    ASSERT_EQ(source.isp_count, 0);
    const auto wav = scratch_ / "master.wav";
    test::write_wav(wav, samples, 2, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_24);

    Silent events;
    std::atomic<bool> cancel{false};
    const auto gain =
        find_safe_gain(wav, SearchSpec{.step = 0.25}, EncoderChoice{ENCODER_LIBFDK, FFMPEG}, FFMPEG,
                       0, RunContext{events, cancel});
    ASSERT_TRUE(gain.has_value());
    EXPECT_LT(*gain, 0.0);
    EXPECT_GT(*gain, -6.0);
    ASSERT_GE(events.seen.size(), 2u);
    EXPECT_GT(events.seen.front().second.isp_count, 0);  // the unattenuated encode clipped
    EXPECT_EQ(events.seen.back().second.isp_count, 0);
    EXPECT_EQ(events.seen.back().second.sp_count, 0);
}

TEST_F(RealEncoderTest, SourcesAtOtherRatesDecodeAt44100) {
    for (int rate : {48000, 96000}) {
        const auto wav = scratch_ / "in.wav";
        const auto m4a = scratch_ / "out.m4a";
        const auto decoded = scratch_ / "decoded.wav";
        test::write_wav(wav, limited_master(static_cast<std::size_t>(rate) * 2, rate), 2, rate);
        ASSERT_EQ(encode_aac_libfdk(FFMPEG, wav.string(), m4a.string()).exit_status, 0);
        const ToolResult dec = decode_aac(FFMPEG, m4a.string(), decoded.string());
        ASSERT_EQ(dec.exit_status, 0) << dec.stderr_text;
        SampleReader reader(decoded);
        EXPECT_EQ(reader.sample_rate(), 44100) << rate;
        EXPECT_EQ(reader.channels(), 2);
        EXPECT_EQ(reader.format() & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
        // Two seconds of audio, give or take the encoder's priming and padding.
        EXPECT_NEAR(static_cast<double>(reader.frames()) / 44100.0, 2.0, 0.1) << rate;
    }
}

TEST_F(RealEncoderTest, EncoderErrorsReachTheUser) {
    const auto not_wav = scratch_ / "broken.wav";
    std::ofstream(not_wav) << "RIFF but not really";
    const ToolResult r = encode_aac_libfdk(FFMPEG, not_wav.string(), (scratch_ / "o.m4a").string());
    EXPECT_NE(r.exit_status, 0);
    EXPECT_FALSE(r.stderr_text.empty());
}

// An album through the whole batch run: the run's gains are the ones a search of each
// file alone finds, and the written files keep their sources' formats.
TEST_F(RealEncoderTest, AlbumAndPerTrackRunsAgreeWithPerFileSearches) {
    // The batch run finds its decoder on the PATH, like an installed program would.
    std::filesystem::create_directory(scratch_ / "bin");
    std::filesystem::create_symlink(FFMPEG, scratch_ / "bin" / "ffmpeg");
    test::ScopedEnv path_env("PATH", (scratch_ / "bin").string() + ":/usr/bin:/bin");

    struct Source {
        const char* name;
        int rate;
        int channels;
        int format;
        double drive;
    };
    const Source sources[] = {
        {"01 soft.wav", 44100, 2, SF_FORMAT_PCM_16, 2.0},
        {"02 loud.wav", 48000, 2, SF_FORMAT_PCM_24, 8.0},
        {"03 mono.wav", 96000, 1, SF_FORMAT_FLOAT, 30.0},
    };
    RunRequest request;
    request.encoder = {"libfdk", (scratch_ / "bin" / "ffmpeg").string()};
    request.search_spec.step = 0.5;
    std::vector<double> alone;
    for (const Source& s : sources) {
        const auto path = scratch_ / s.name;
        test::write_wav(
            path, limited_master(static_cast<std::size_t>(s.rate) * 3, s.rate, s.drive, s.channels),
            s.channels, s.rate, SF_FORMAT_WAV | s.format);
        request.files.push_back(path);
        Silent events;
        std::atomic<bool> cancel{false};
        alone.push_back(*find_safe_gain(path, SearchSpec{.step = 0.5},
                                        EncoderChoice{ENCODER_LIBFDK, FFMPEG}, FFMPEG, 0,
                                        RunContext{events, cancel}));
    }
    ASSERT_LT(*std::min_element(alone.begin(), alone.end()), 0.0);

    for (bool album : {false, true}) {
        SCOPED_TRACE(album ? "album" : "per track");
        request.album = album;
        request.output_dir = (scratch_ / (album ? "album" : "tracks")).string();
        Silent events;
        std::atomic<bool> cancel{false};
        const RunOutcome out = run_batch(request, RunContext{events, cancel});
        ASSERT_EQ(out.end, RunOutcome::End::completed) << out.error;
        EXPECT_EQ(out.written, 3u);
        const double album_gain = *std::min_element(alone.begin(), alone.end());
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(out.files[i].gain, album ? album_gain : alone[i]) << sources[i].name;
            ASSERT_TRUE(out.files[i].output.has_value());
            EXPECT_EQ(*out.files[i].output,
                      std::filesystem::path(request.output_dir) / "ADM" / sources[i].name);
            SampleReader written(*out.files[i].output);
            EXPECT_EQ(written.format(), SF_FORMAT_WAV | sources[i].format);
            EXPECT_EQ(written.sample_rate(), sources[i].rate);
            EXPECT_EQ(written.channels(), sources[i].channels);
            EXPECT_EQ(written.frames(), static_cast<std::size_t>(sources[i].rate) * 3);
        }
    }
}

}  // namespace
}  // namespace vandrel
