// End to end with the real ffmpeg and libfdk_aac that the setup script builds into the
// resource folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <map>

#include "engine/batch_run.h"
#include "engine/clip_metrics.h"
#include "engine/samples.h"
#include "engine/search/search_engine.h"
#include "support/test_audio.h"
#include "toolchain/codecs.h"
#include "toolchain/commands.h"
#include "toolchain/process.h"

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

// Each codec's figures, as an iteration measures them, equal those of the file encoded
// and decoded by ffmpeg with the settings the manual documents, measured by the clip
// meter: the table's settings are those, and each codec's decode is its own.
TEST_F(RealEncoderTest, EachCodecMeasuresAsItsDocumentedEncodeAndDecode) {
    struct Case {
        const char* codec;
        std::vector<std::string> encode;  // as documented, between input and output
        const char* decoder;
        const char* extension;
        int decoded_rate;
    };
    const Case cases[] = {
        {"mp3", {"-c:a", "libmp3lame", "-b:a", "320k", "-ar", "44100"}, "mp3float", ".mp3", 44100},
        {"opus", {"-c:a", "libopus", "-b:a", "160k", "-ar", "48000"}, "opus", ".ogg", 48000},
        {"vorbis", {"-c:a", "libvorbis", "-q:a", "9", "-ar", "44100"}, "vorbis", ".ogg", 44100},
        {"aac-lc", {"-c:a", "libfdk_aac", "-b:a", "256k", "-ar", "44100"}, "aac", ".m4a", 44100},
    };
    // Float, so that the iteration's work file holds the very samples the file does.
    const int rate = 44100;
    const auto master = limited_master(rate * 3, rate);
    ASSERT_EQ(measure_metrics(master, 2, rate).isp_count, 0);
    const auto wav = scratch_ / "hot master ü.wav";
    test::write_wav(wav, master, 2, rate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        ASSERT_EQ(codec_problem(codec_named(c.codec), FFMPEG), std::nullopt);
        std::vector<CodecMetrics> seen;
        IterationHooks hooks;
        hooks.codec_metrics = [&](const std::vector<CodecMetrics>& m) { seen = m; };
        const EncodeChain chain{{}, FFMPEG, {c.codec}};
        const ClipMetrics m = encode_decode_measure(open_source(wav, chain.codecs), 0.0, 0, chain,
                                                    nullptr, 0.0, hooks);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].codec, c.codec);
        EXPECT_EQ(seen[0].metrics, m);
        EXPECT_GT(m.isp_count, 0) << "the encode should overshoot full scale";

        const auto encoded = scratch_ / (std::string("reference ") + c.codec + c.extension);
        const auto decoded = scratch_ / (std::string("reference ") + c.codec + ".wav");
        std::vector<std::string> args = {"-y",    "-hide_banner", "-loglevel",
                                         "error", "-i",           wav.string()};
        args.insert(args.end(), c.encode.begin(), c.encode.end());
        args.push_back(encoded.string());
        ASSERT_EQ(run_tool(FFMPEG, args).exit_status, 0);
        ASSERT_EQ(run_tool(FFMPEG, {"-y", "-hide_banner", "-loglevel", "error", "-c:a", c.decoder,
                                    "-i", encoded.string(), "-c:a", "pcm_f32le", decoded.string()})
                      .exit_status,
                  0);
        const SampleBlock reference_block = read_samples(decoded);
        EXPECT_EQ(reference_block.sample_rate, c.decoded_rate);
        const ClipMetrics reference = measure_metrics(reference_block);
        EXPECT_NEAR(m.sp_max_db, reference.sp_max_db, 0.01);
        EXPECT_NEAR(m.isp_max_db, reference.isp_max_db, 0.01);
        EXPECT_EQ(m.sp_count, reference.sp_count);
        EXPECT_EQ(m.isp_count, reference.isp_count);
    }
}

// A master whose speakers libsndfile writes into its channel mask.
void write_layout_master(const std::filesystem::path& path, const std::vector<int>& speakers,
                         const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.channels = static_cast<int>(speakers.size());
    info.samplerate = rate;
    info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_24;
    SNDFILE* f = test::open_sound_file(path, SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int> map = speakers;
    ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                         static_cast<int>(map.size() * sizeof(int))),
              SF_TRUE);
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / map.size()));
    sf_close(f);
}

// The work file keeps the master's speakers, so Opus takes the layouts ffmpeg itself
// encodes (3.0 lost its mask and was read as 2.1; 7.1 became 7.1 wide), and a layout
// Opus cannot take is refused before any encode, named.
TEST_F(RealEncoderTest, OpusKeepsTheMastersLayoutOrRefusesItByName) {
    const int rate = 48000;
    const int L = SF_CHANNEL_MAP_LEFT, R = SF_CHANNEL_MAP_RIGHT, C = SF_CHANNEL_MAP_CENTER;
    const int LFE = SF_CHANNEL_MAP_LFE, BL = SF_CHANNEL_MAP_REAR_LEFT,
              BR = SF_CHANNEL_MAP_REAR_RIGHT, BC = SF_CHANNEL_MAP_REAR_CENTER;
    const int SL = SF_CHANNEL_MAP_SIDE_LEFT, SR = SF_CHANNEL_MAP_SIDE_RIGHT;
    struct Case {
        const char* name;
        std::vector<int> speakers;
        std::uint32_t mask;
        const char* refused;  // nullptr: encodes
    };
    const Case cases[] = {
        {"3.0", {L, R, C}, 0x7, nullptr},
        {"7.1", {L, R, C, LFE, BL, BR, SL, SR}, 0x63F, nullptr},
        {"2.1", {L, R, LFE}, 0xB, "a 2.1 speaker layout (FL+FR+LFE); the Opus encoder takes"},
        {"3.0(back)", {L, R, BC}, 0x103, "a 3.0(back) speaker layout (FL+FR+BC)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto channels = static_cast<int>(c.speakers.size());
        const auto wav = scratch_ / (std::string("master ") + c.name + ".wav");
        write_layout_master(wav, c.speakers, limited_master(rate, rate, 8.0, channels), rate);
        EXPECT_EQ(SampleReader(wav).channel_mask(), c.mask);
        const EncodeChain chain{{}, FFMPEG, {"opus"}};
        try {
            const SourceAudio source = open_source(wav, chain.codecs);
            const ClipMetrics m = encode_decode_measure(source, -1.0, 0, chain, nullptr, 0.0, {});
            EXPECT_EQ(c.refused, nullptr) << "encoded";
            EXPECT_GT(m.isp_max_db, -60.0);
        } catch (const RunError& e) {
            ASSERT_NE(c.refused, nullptr) << e.what();
            EXPECT_THAT(e.what(), ::testing::StartsWith(wav.string() + ": "));
            EXPECT_THAT(e.what(), ::testing::HasSubstr(c.refused));
        }
    }
}

// One work file encodes to the same bytes every time, with every codec: Ogg streams
// carry a serial number that is random unless ffmpeg is asked to be bit-exact.
TEST_F(RealEncoderTest, EveryCodecEncodesOneWorkFileToTheSameBytes) {
    const int rate = 48000;
    const auto wav = scratch_ / "-work file 100% \"ü\".wav";
    test::write_wav(wav, limited_master(rate, rate), 2, rate);
    const auto bytes_of = [](const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const Codec& codec : known_codecs()) {
        SCOPED_TRACE(codec.name);
        std::string encodes[2];
        for (int i = 0; i < 2; ++i) {
            const auto out =
                scratch_ / (codec.name + " encode " + std::to_string(i) + codec.extension);
            const ToolResult r =
                codec.name == CODEC_AAC
                    ? encode_aac_libfdk(FFMPEG, wav.string(), out.string())
                    : encode_with_ffmpeg(codec, FFMPEG, wav.string(), out.string());
            ASSERT_EQ(r.exit_status, 0) << r.stderr_text;
            encodes[i] = bytes_of(out);
        }
        EXPECT_FALSE(encodes[0].empty());
        EXPECT_TRUE(encodes[0] == encodes[1]) << "two encodes of one file differ";
    }
}

// The search of several codecs passes a gain only where each codec does: its gain is
// never above either codec's own, and is the lower of the two where each codec's
// figures fall with the gain (a linear search stops at the first gain that passes).
TEST_F(RealEncoderTest, ASearchOfTwoCodecsFindsTheLowerOfTheirGains) {
    const int rate = 44100;
    const auto wav = scratch_ / "master.wav";
    test::write_wav(wav, limited_master(rate * 4, rate, 12.0), 2, rate,
                    SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const SearchSpec search_spec{.step = 0.1};
    const auto search = [&](std::vector<std::string> codecs, Silent& events) {
        std::atomic<bool> cancel{false};
        SearchPlan plan;
        plan.files = {wav};
        plan.search_spec = search_spec;
        plan.chain = EncodeChain{EncoderChoice{ENCODER_LIBFDK, FFMPEG}, FFMPEG, std::move(codecs)};
        plan.jobs = 2;
        std::optional<double> gain;
        SearchHooks hooks;
        hooks.found = [&](std::size_t, double g, int) { gain = g; };
        search_gains(plan, hooks, RunContext{events, cancel});
        return gain;
    };
    Silent aac_events, mp3_events, both_events;
    const auto aac = search({CODEC_AAC}, aac_events);
    const auto mp3 = search({"mp3"}, mp3_events);
    const auto both = search({CODEC_AAC, "mp3"}, both_events);
    ASSERT_TRUE(aac && mp3 && both);
    EXPECT_LT(std::min(*aac, *mp3), 0.0);
    ASSERT_NE(*aac, *mp3) << "the test needs codecs with different gains";
    EXPECT_LE(*both, *aac);
    EXPECT_LE(*both, *mp3);
    // Monotone here: every gain above each codec's own failed for it.
    for (const Silent* e : {&aac_events, &mp3_events}) {
        for (std::size_t i = 0; i + 1 < e->seen.size(); ++i)
            ASSERT_FALSE(search_spec.passes(e->seen[i].second))
                << "not monotone at " << e->seen[i].first;
    }
    EXPECT_EQ(*both, std::min(*aac, *mp3));
}

// A codec only checked fails the file when the gain found for the others leaves it
// above the thresholds, and the report keeps its figures.
TEST_F(RealEncoderTest, ACheckedCodecAboveTheThresholdsFailsTheFile) {
    std::filesystem::create_directory(scratch_ / "bin");
    std::filesystem::create_symlink(FFMPEG, scratch_ / "bin" / "ffmpeg");
    test::ScopedEnv path_env("PATH", (scratch_ / "bin").string() + ":/usr/bin:/bin");
    const int rate = 44100;
    const auto wav = scratch_ / "master.wav";
    test::write_wav(wav, limited_master(rate * 3, rate, 12.0), 2, rate,
                    SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    const std::string ffmpeg = (scratch_ / "bin" / "ffmpeg").string();
    // Which of the two needs the lower gain decides which one the other's gain fails.
    std::map<std::string, double> own;
    for (const std::string codec : {"aac", "opus"}) {
        Silent events;
        std::atomic<bool> cancel{false};
        SearchPlan plan;
        plan.files = {wav};
        plan.search_spec = SearchSpec{.step = 0.1};
        plan.chain = EncodeChain{EncoderChoice{ENCODER_LIBFDK, ffmpeg}, ffmpeg, {codec}};
        plan.jobs = 2;
        SearchHooks hooks;
        hooks.found = [&](std::size_t, double g, int) { own[codec] = g; };
        search_gains(plan, hooks, RunContext{events, cancel});
    }
    ASSERT_EQ(own.size(), 2u);
    ASSERT_NE(own["aac"], own["opus"]) << "the test needs codecs with different gains";
    const bool aac_looser = own["aac"] > own["opus"];

    RunRequest request;
    request.files = {wav};
    request.encoder = {ENCODER_LIBFDK, ffmpeg};
    request.search_spec.step = 0.1;
    request.dry_run = true;
    request.jobs = 2;
    request.codecs = {{aac_looser ? "aac" : "opus"}, {aac_looser ? "opus" : "aac"}};
    Silent events;
    std::atomic<bool> cancel{false};
    const RunOutcome out = run_batch(request, RunContext{events, cancel});
    ASSERT_EQ(out.end, RunOutcome::End::dry_run) << out.error;
    const FileOutcome& f = out.files[0];
    EXPECT_EQ(f.gain, std::max(own["aac"], own["opus"]));
    EXPECT_EQ(f.stage, FileStage::verify_failed);
    ASSERT_EQ(f.codecs.size(), 2u);
    EXPECT_TRUE(f.codecs[0].searched);
    EXPECT_TRUE(f.codecs[0].passes);
    EXPECT_FALSE(f.codecs[1].searched);
    EXPECT_FALSE(f.codecs[1].passes);
    ASSERT_TRUE(f.codecs[1].metrics.has_value());
    EXPECT_GT(f.codecs[1].metrics->isp_count, 0);
    EXPECT_FALSE(f.verification.has_value()) << "no --verify was asked for";

    // Both searched and verified: the stricter codec sets the gain, and each codec's
    // delivered figures are kept at that gain.
    request.codecs = {{"aac", "opus"}, {}};
    request.verify = true;
    const RunOutcome joint = run_batch(request, RunContext{events, cancel});
    ASSERT_EQ(joint.end, RunOutcome::End::dry_run) << joint.error;
    const FileOutcome& j = joint.files[0];
    EXPECT_EQ(j.gain, std::min(own["aac"], own["opus"]));
    EXPECT_EQ(j.limiting_codecs, std::vector<std::string>{aac_looser ? "opus" : "aac"});
    ASSERT_EQ(j.verified_codecs.size(), 2u);
    for (const CodecCheck& c : j.verified_codecs) {
        EXPECT_EQ(c.gain_db, *j.gain) << c.codec;
        EXPECT_TRUE(c.passes) << c.codec;
    }
}

}  // namespace
}  // namespace vandrel
