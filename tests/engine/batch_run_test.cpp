// The batch run with fake codecs that pass audio through unchanged: an isolated
// impulse of peak p then needs exactly the first gain whose factor brings p to 1.0.

#include "engine/batch_run.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <thread>

#include "engine/loudness.h"
#include "engine/samples.h"
#include "host/folder_lock.h"
#include "support/processes.h"
#include "support/test_audio.h"

namespace vandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const std::string FAKE = std::string(VANDREL_FAKE_TOOLS) + "/fake_codec.sh";

// Every event in order, as text: "mark 1 ok|-4.00 dB", "text ...", "bar 0.45".
class EventLog : public RunEvents {
public:
    void mark_file(std::size_t i, std::optional<std::string> status,
                   std::optional<std::string> gain) override {
        const std::string e =
            fmt::format("mark {} {}|{}", i, status.value_or("<same>"), gain.value_or("<same>"));
        events.push_back(e);
        if (status && status->rfind("SP ", 0) != 0) rows.push_back(e);
        if (on_event) on_event(e);
    }
    void set_progress_text(const std::string& text) override {
        events.push_back("text " + text);
        texts.push_back(text);
        if (on_event) on_event(events.back());
    }
    void set_progress(double value) override {
        events.push_back(fmt::format("bar {:.3f}", value));
        bars.push_back(value);
    }
    void file_stage(std::size_t i, FileStage stage) override { stages[i].push_back(stage); }

    std::map<std::size_t, std::vector<FileStage>> stages;
    std::vector<std::string> events, rows, texts;
    std::vector<double> bars;
    std::function<void(const std::string&)> on_event;
};

class BatchRunTest : public ::testing::Test {
protected:
    BatchRunTest()
        : path_env_("PATH", (scratch_ / "bin").string() + ":" + std::getenv("PATH")),
          tmp_env_("TMPDIR", (scratch_ / "tmp").string()),
          log_env_("FAKE_CODEC_LOG", (scratch_ / "calls.log").string()) {
        std::filesystem::create_directory(scratch_ / "tmp");
        std::filesystem::create_directory(scratch_ / "bin");
        std::filesystem::create_symlink(FAKE, scratch_ / "bin" / "ffmpeg");
        std::filesystem::create_directory(scratch_ / "src");
        request_.encoder = {"libfdk", FAKE};
        request_.search_spec = SearchSpec{.step = 0.5};
    }

    std::filesystem::path impulse(const std::string& name, float peak,
                                  int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
        const auto path = scratch_ / "src" / name;
        std::filesystem::create_directories(path.parent_path());
        test::write_wav(
            path,
            test::generate(2000, 2, [&](std::size_t i, int) { return i == 1000 ? peak : 0.0f; }), 2,
            44100, format);
        return path;
    }

    RunOutcome run() {
        const RunContext ctx{log_, cancel_};
        return run_batch(request_, ctx);
    }

    std::vector<std::string> calls() const { return test::read_lines(scratch_ / "calls.log"); }

    void expect_bar_forward_only() const {
        for (std::size_t i = 1; i < log_.bars.size(); ++i)
            EXPECT_GE(log_.bars[i], log_.bars[i - 1]);
    }

    test::ScratchDir scratch_;
    test::ScopedEnv path_env_;
    test::ScopedEnv tmp_env_;
    test::ScopedEnv log_env_;
    RunRequest request_;
    EventLog log_;
    std::atomic<bool> cancel_{false};
};

TEST_F(BatchRunTest, AlbumModeWritesEveryFileWithTheLowestGain) {
    request_.files = {impulse("a.wav", 0.9f), impulse("b.wav", 1.5f), impulse("c.wav", 1.2f)};
    const RunOutcome out = run();

    EXPECT_EQ(out.end, RunOutcome::End::completed);
    EXPECT_EQ(out.album_gain, -4.0);
    EXPECT_THAT(log_.rows, ElementsAreArray({
                               "mark 0 |",
                               "mark 1 |",
                               "mark 2 |",
                               "mark 0 analyzing|",
                               "mark 0 ok|0.00 dB",
                               "mark 1 analyzing|",
                               "mark 1 ok|-4.00 dB",
                               "mark 2 analyzing|",
                               "mark 2 ok|-2.00 dB",
                               "mark 0 ok|-4.00 dB",
                               "mark 1 ok|-4.00 dB",
                               "mark 2 ok|-4.00 dB",
                               "mark 0 writing|<same>",
                               "mark 1 writing|<same>",
                               "mark 2 writing|<same>",
                               "mark 0 done|<same>",
                               "mark 1 done|<same>",
                               "mark 2 done|<same>",
                           }));
    EXPECT_THAT(log_.texts, ElementsAre("0 / 3", "[1/3] analyzing  a.wav", "[2/3] analyzing  b.wav",
                                        "[3/3] analyzing  c.wav", "Album gain: -4.00 dB",
                                        "[1/3] writing  a.wav", "[2/3] writing  b.wav",
                                        "[3/3] writing  c.wav", "Done -- 3 file(s) written"));
    EXPECT_EQ(log_.bars.front(), 0.0);
    EXPECT_EQ(log_.bars.back(), 1.0);
    // The bar moves with the encodes (and within them) and with each write, by their
    // share of the whole run's work: when every search is over, only the writes are left.
    EXPECT_GT(log_.bars.size(), 1u + 3u + 3u + 1u);
    EXPECT_THAT(log_.bars,
                ::testing::Contains(::testing::AllOf(::testing::Gt(0.95), ::testing::Lt(0.999))));
    expect_bar_forward_only();

    // Each written file is its source turned down by 4 dB, in the source's own format.
    const float factor = static_cast<float>(std::pow(10.0, -4.0 / 20.0));
    for (const char* name : {"a.wav", "b.wav", "c.wav"}) {
        const auto target = scratch_ / "src" / "ADM" / name;
        ASSERT_TRUE(std::filesystem::exists(target)) << name;
        EXPECT_EQ(read_format(target), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        const SampleBlock src = read_samples(scratch_ / "src" / name);
        const SampleBlock dst = read_samples(target);
        ASSERT_EQ(dst.samples.size(), src.samples.size());
        EXPECT_FLOAT_EQ(dst.samples[2000], src.samples[2000] * factor) << name;
    }
    EXPECT_EQ(out.files[1].output, scratch_ / "src" / "ADM" / "b.wav");
}

TEST_F(BatchRunTest, EveryFileTiedAtTheAlbumGainSetsIt) {
    request_.dry_run = true;
    request_.files = {impulse("a.wav", 1.5f), impulse("b.wav", 0.9f), impulse("c.wav", 1.55f)};
    for (const bool album : {true, false}) {
        request_.album = album;
        const RunOutcome out = run();
        ASSERT_EQ(out.files.size(), 3u);
        // a and c both need -4.00 dB in steps of 0.5 dB; b passes unattenuated.
        EXPECT_EQ(out.files[0].sets_album_gain, album);
        EXPECT_FALSE(out.files[1].sets_album_gain);
        EXPECT_EQ(out.files[2].sets_album_gain, album);
    }
}

TEST_F(BatchRunTest, PerTrackModeKeepsEachGain) {
    request_.album = false;
    request_.files = {impulse("a.wav", 0.9f), impulse("b.wav", 1.5f)};
    request_.output_dir = "  " + (scratch_ / "out").string() + " ";  // blanks are ignored
    const RunOutcome out = run();
    EXPECT_EQ(out.album_gain, std::nullopt);
    EXPECT_EQ(out.files[0].gain, 0.0);
    EXPECT_EQ(out.files[1].gain, -4.0);
    EXPECT_THAT(log_.texts, ::testing::Not(::testing::Contains(HasSubstr("Album gain"))));
    // 0 dB writes the samples unscaled.
    EXPECT_EQ(read_samples(scratch_ / "out" / "ADM" / "a.wav").samples,
              read_samples(request_.files[0]).samples);
    EXPECT_TRUE(std::filesystem::exists(scratch_ / "out" / "ADM" / "b.wav"));
    expect_bar_forward_only();
}

// Each file's outcome keeps the figures its own search measured at its own gain, however
// the searches ran.
TEST_F(BatchRunTest, OutcomesKeepTheFiguresAtTheOwnGain) {
    struct Case {
        const char* name;
        std::size_t jobs;
        SearchMode search;
    };
    const Case cases[] = {{"one at a time", 1, SearchMode::linear},
                          {"two pipelines", 2, SearchMode::linear},
                          {"fast", 2, SearchMode::fast}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        request_.dry_run = true;
        request_.jobs = c.jobs;
        request_.search = c.search;
        request_.files = {impulse("a.wav", 0.9f), impulse("b.wav", 1.5f)};
        const RunOutcome out = run();
        ASSERT_TRUE(out.files[0].search_metrics && out.files[1].search_metrics);
        EXPECT_NEAR(out.files[0].search_metrics->sp_max_db, 20 * std::log10(0.9), 1e-4);
        // b.wav's own gain is -4 dB (the album gain too, here): its peak there.
        EXPECT_NEAR(out.files[1].search_metrics->sp_max_db, 20 * std::log10(1.5) - 4.0, 1e-4);
        EXPECT_EQ(out.files[1].search_metrics->sp_count, 0);
    }
}

// Three seconds of quiet tone with one over of `peak` at 1.5 s in the second channel:
// one clip map bin per second, bin 1 of channel 2 the only one that clips at 0 dB.
std::filesystem::path over_at_1_5_s(const std::filesystem::path& path, float peak) {
    constexpr std::size_t FRAMES = 3 * 44100;
    test::write_wav(path,
                    test::generate(FRAMES, 2,
                                   [&](std::size_t i, int ch) {
                                       if (ch == 1 && i == FRAMES / 2) return peak;
                                       return 0.1f * static_cast<float>(
                                                         std::sin(0.05 * static_cast<double>(i)));
                                   }),
                    2, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    return path;
}

// What the searches learn besides the gains comes from their own iterations: the
// sources' loudness (no pass of its own: the codec sees the same calls as without it)
// and the clip maps of the decode at 0 dB and of the one delivered, however the
// searches ran.
TEST_F(BatchRunTest, LoudnessAndClipMapsComeFromTheSearchesOwnIterations) {
    struct Case {
        const char* name;
        std::size_t jobs;
        SearchMode search;
        bool album;
    };
    const Case cases[] = {{"per track, one at a time", 1, SearchMode::linear, false},
                          {"per track, two pipelines", 2, SearchMode::linear, false},
                          {"per track, fast", 2, SearchMode::fast, false},
                          {"album", 1, SearchMode::linear, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(scratch_ / "src");
        std::filesystem::create_directories(scratch_ / "src");
        std::filesystem::remove(scratch_ / "calls.log");
        const auto quiet = over_at_1_5_s(scratch_ / "src" / "quiet.wav", 0.5f);
        const auto hot = over_at_1_5_s(scratch_ / "src" / "hot one.wav", 1.5f);
        request_.files = {quiet, hot};
        request_.dry_run = true;
        request_.album = c.album;
        request_.jobs = c.jobs;
        request_.search = c.search;
        const RunOutcome plain = run();
        const auto plain_calls = calls().size();
        std::filesystem::remove(scratch_ / "calls.log");

        request_.loudness = true;
        request_.clip_maps = true;
        const RunOutcome out = run();
        request_.loudness = request_.clip_maps = false;
        ASSERT_EQ(out.end, RunOutcome::End::dry_run) << out.error;
        // Several pipelines run a varying number of speculative encodes.
        if (c.jobs == 1) {
            EXPECT_EQ(calls().size(), plain_calls);
        }
        EXPECT_EQ(out.files[1].gain, plain.files[1].gain);
        EXPECT_FALSE(plain.files[1].source_loudness || plain.files[1].clip_map_at_zero);

        for (std::size_t i = 0; i < 2; ++i) {
            ASSERT_TRUE(out.files[i].source_loudness) << i;
            const Loudness read = measure_loudness(request_.files[i]);
            EXPECT_NEAR(out.files[i].source_loudness->integrated_lufs, read.integrated_lufs, 1e-9);
        }
        ASSERT_TRUE(out.files[1].clip_map_at_zero);
        const ClipMap& zero = *out.files[1].clip_map_at_zero;
        ASSERT_EQ(zero.bins, 3);
        for (int ch = 0; ch < 2; ++ch) {
            for (int b = 0; b < 3; ++b)
                EXPECT_EQ(zero.at(ch, b).clips(), ch == 1 && b == 1) << ch << " " << b;
        }
        EXPECT_TRUE(out.files[0].clip_map_at_zero && out.files[0].clip_map_at_zero->clean());
        // The hot file is delivered at its own gain: its search's decode there is clean.
        ASSERT_TRUE(out.files[1].clip_map_delivered);
        EXPECT_TRUE(out.files[1].clip_map_delivered->clean());
        // In album mode the quiet file is delivered at the hot one's gain, which its
        // search never decoded.
        EXPECT_EQ(out.files[0].clip_map_delivered.has_value(), !c.album);
    }
}

// With verify, each delivered file is encoded once more after pass 2, inside the run:
// its figures, the loudness of that decode and its clip map are the file's outcome.
TEST_F(BatchRunTest, VerifyEncodesEachCopyOnceMoreInsideTheRun) {
    request_.files = {impulse("a.wav", 0.9f), over_at_1_5_s(scratch_ / "src" / "b.wav", 1.5f)};
    request_.verify = true;
    request_.loudness = true;
    request_.clip_maps = true;
    const RunOutcome out = run();
    ASSERT_EQ(out.end, RunOutcome::End::completed) << out.error;
    for (std::size_t i = 0; i < 2; ++i) {
        const FileOutcome& f = out.files[i];
        ASSERT_TRUE(f.verification && f.verification->check) << i;
        EXPECT_TRUE(f.verification->check->within_thresholds);
        EXPECT_EQ(f.verification->gain_encoded, 0.0);  // the copy, as written
        EXPECT_NEAR(f.verification->check->metrics.sp_max_db,
                    f.search_metrics->sp_max_db + (*out.album_gain - *f.own_gain), 1e-3);
        ASSERT_TRUE(f.verification->loudness);
        ASSERT_TRUE(f.clip_map_delivered) << i;  // the verification's, album gain or not
        EXPECT_EQ(f.stage, FileStage::verified);
        // The caller hears each stage as the file reaches it.
        EXPECT_THAT(log_.stages[i],
                    ElementsAre(FileStage::queued, FileStage::analysing, FileStage::analysed,
                                FileStage::analysed, FileStage::writing, FileStage::written,
                                FileStage::verifying, FileStage::verified));
    }
    // One encode and decode per copy besides the searches'; the text ends as a run
    // without verify does.
    EXPECT_EQ(calls().size(), 2u * static_cast<std::size_t>(out.files[0].measurements +
                                                            out.files[1].measurements + 2));
    EXPECT_THAT(log_.texts, ::testing::Contains("[2/2] verifying  b.wav"));
    EXPECT_EQ(log_.texts.back(), "Done -- 2 file(s) written");
    EXPECT_EQ(log_.bars.back(), 1.0);
    expect_bar_forward_only();
}

// Verification runs in the run's pipelines: with two, two rows are "verifying" at once
// before either has its verdict; every copy is checked once and each row ends with its
// own verdict.
TEST_F(BatchRunTest, VerifyRunsInTheRunsPipelines) {
    for (const std::size_t jobs : {1u, 2u}) {
        SCOPED_TRACE(jobs);
        std::filesystem::remove_all(scratch_ / "src");
        log_ = EventLog{};
        request_.jobs = jobs;
        request_.verify = true;
        request_.files = {impulse("a.wav", 0.9f), impulse("b.wav", 1.5f), impulse("c.wav", 1.2f)};
        const RunOutcome out = run();
        ASSERT_EQ(out.end, RunOutcome::End::completed) << out.error;
        for (const FileOutcome& f : out.files) {
            EXPECT_EQ(f.stage, FileStage::verified);
            EXPECT_TRUE(f.verification && f.verification->check);
        }
        // The rows from the first check on: how many are under way before a verdict.
        const auto first = std::find_if(log_.rows.begin(), log_.rows.end(), [](const auto& r) {
            return r.find(" verifying|") != std::string::npos;
        });
        const auto verdict = std::find_if(first, log_.rows.end(), [](const auto& r) {
            return r.find(" done|") != std::string::npos;
        });
        EXPECT_EQ(static_cast<std::size_t>(verdict - first), jobs);
        EXPECT_EQ(
            std::count_if(log_.rows.begin(), log_.rows.end(),
                          [](const auto& r) { return r.find(" verifying|") != std::string::npos; }),
            3);
        EXPECT_EQ(log_.texts.back(), "Done -- 3 file(s) written");
        EXPECT_EQ(log_.bars.back(), 1.0);
        expect_bar_forward_only();
    }
}

TEST_F(BatchRunTest, DryRunWritesNothing) {
    request_.dry_run = true;
    request_.files = {impulse("a.wav", 1.5f), impulse("b.wav", 1.2f)};
    const RunOutcome out = run();
    EXPECT_EQ(out.end, RunOutcome::End::dry_run);
    EXPECT_EQ(log_.texts.back(), "Dry run -- no files written");
    EXPECT_EQ(log_.bars.back(), 1.0);
    EXPECT_EQ(log_.rows.back(), "mark 1 ok|-4.00 dB");
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "src" / "ADM"));
    expect_bar_forward_only();
}

TEST_F(BatchRunTest, EmptyList) {
    for (bool dry : {false, true}) {
        log_ = EventLog{};
        request_.dry_run = dry;
        const RunOutcome out = run();
        EXPECT_EQ(log_.texts.front(), "0 / 0");
        EXPECT_EQ(log_.texts.back(),
                  dry ? "Dry run -- no files written" : "Done -- 0 file(s) written");
        EXPECT_EQ(log_.bars.back(), 1.0);
        EXPECT_EQ(out.album_gain, std::nullopt);
    }
}

// Where the cancel request arrives, and what the run has done by then. An album's
// copies land together, so a cancel in pass 2 lands none of them; track by track, the
// copies written stay.
TEST_F(BatchRunTest, CancelStopsAtEachCheckpoint) {
    struct Case {
        const char* name;
        bool album;
        const char* trigger;  // the event on which Cancel is pressed; "" = before the run
        std::vector<std::string> last_rows;
        bool album_formed;
        int written;
    };
    const Case cases[] = {
        {"before the first file", true, "", {"mark 1 |"}, false, 0},
        {"during a search", true, "mark 1 analyzing|", {"mark 1 analyzing|"}, false, 0},
        {"after the last search", true, "mark 1 ok|-4.00 dB", {"mark 1 ok|-4.00 dB"}, false, 0},
        {"during pass 2",
         true,
         "mark 0 writing|<same>",
         {"mark 0 writing|<same>", "mark 0 ok|-4.00 dB"},
         true,
         0},
        {"during the last write",
         true,
         "mark 1 writing|<same>",
         {"mark 0 ok|-4.00 dB", "mark 1 ok|-4.00 dB"},
         true,
         0},
        {"during pass 2, track by track",
         false,
         "mark 0 writing|<same>",
         {"mark 0 writing|<same>", "mark 0 done|<same>"},
         false,
         1},
        {"during the last write, track by track",
         false,
         "mark 1 writing|<same>",
         {"mark 1 writing|<same>", "mark 1 done|<same>"},
         false,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(scratch_ / "src");
        request_.album = c.album;
        request_.files = {impulse("a.wav", 0.9f), impulse("b.wav", 1.5f)};
        log_ = EventLog{};
        cancel_ = std::string(c.trigger).empty();
        const std::string trigger = c.trigger;
        log_.on_event = [&](const std::string& e) {
            if (e == trigger) cancel_ = true;
        };
        const RunOutcome out = run();
        EXPECT_EQ(out.end, RunOutcome::End::cancelled);
        EXPECT_EQ(log_.texts.back(), "Cancelled");
        EXPECT_NE(log_.bars.back(), 1.0);
        EXPECT_EQ(out.album_gain.has_value(), c.album_formed);
        EXPECT_EQ(out.written, static_cast<std::size_t>(c.written));
        ASSERT_GE(log_.rows.size(), c.last_rows.size());
        EXPECT_EQ(std::vector<std::string>(log_.rows.end() - static_cast<long>(c.last_rows.size()),
                                           log_.rows.end()),
                  c.last_rows);
        EXPECT_EQ(std::filesystem::exists(scratch_ / "src" / "ADM" / "a.wav"), c.written > 0);
        EXPECT_EQ(test::entries_of(scratch_ / "src" / "ADM").size(),
                  static_cast<std::size_t>(c.written));
    }
}

// A second album run at another gain that is cancelled in pass 2, or whose write fails
// for one file, leaves every copy of the first run as it was: never an album of two
// gains, and no part file behind.
TEST_F(BatchRunTest, AnAlbumsCopiesLandTogetherOrNotAtAll) {
    const auto adm = scratch_ / "src" / "ADM";
    struct Case {
        const char* name;
        const char* trigger;  // the event on which the trouble comes
        std::function<void()> trouble;
        const char* error_of_a;  // the first file's error, when the run completes
    };
    const Case cases[] = {
        {"cancelled during the last write", "mark 2 writing|<same>", [&] { cancel_ = true; }, ""},
        {"the last file's write fails", "mark 0 writing|<same>",
         [&] { impulse("c.wav", 1.3f); },  // changed since its analysis
         "not written: the copy of c.wav failed, and an album's copies are put in place "
         "together"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(scratch_ / "src");
        request_.album = true;
        request_.files = {impulse("a.wav", 0.9f), impulse("b.wav", 1.5f), impulse("c.wav", 1.2f)};
        log_ = EventLog{};
        cancel_ = false;
        ASSERT_EQ(run().written, 3u);  // all at -4 dB
        const std::string first_a = test::read_bytes(adm / "a.wav");
        const std::string first_b = test::read_bytes(adm / "b.wav");

        impulse("b.wav", 2.0f);  // hotter: the album now needs -6.5 dB
        log_ = EventLog{};
        const std::string trigger = c.trigger;
        log_.on_event = [&](const std::string& e) {
            if (e == trigger) c.trouble();
        };
        const RunOutcome out = run();
        log_.on_event = nullptr;
        EXPECT_EQ(out.album_gain, -6.5);
        EXPECT_EQ(out.written, 0u);
        EXPECT_TRUE(test::read_bytes(adm / "a.wav") == first_a);
        EXPECT_TRUE(test::read_bytes(adm / "b.wav") == first_b);
        EXPECT_EQ(test::entries_of(adm).size(), 3u);
        if (*c.error_of_a != '\0') {
            EXPECT_EQ(out.end, RunOutcome::End::completed);
            EXPECT_EQ(out.files[0].stage, FileStage::failed);
            EXPECT_EQ(out.files[0].error, c.error_of_a);
            EXPECT_EQ(out.files[2].error, "c.wav changed since it was analysed; run again");
            EXPECT_EQ(log_.texts.back(), "Done -- 0 file(s) written");
        } else {
            EXPECT_EQ(out.end, RunOutcome::End::cancelled);
            EXPECT_EQ(log_.texts.back(), "Cancelled");
        }
    }
}

TEST_F(BatchRunTest, ASourceChangedSinceItsAnalysisIsNotWritten) {
    // The second file changes while the third is analysed: a hotter bounce of the same
    // size whose time was kept, a passage made hotter in place, or a cut-off copy. Its
    // stale gain must not be applied; the other files are written.
    const auto b = scratch_ / "src" / "b.wav";
    // 200,000 frames of 32-bit float stereo, 1.6 MB: long enough that a passage lies
    // between any sixteen 64 KiB slices of it.
    const auto bounce = [&](float scale) {
        test::write_wav(
            b,
            test::generate(200000, 2,
                           [&](std::size_t i, int) { return scale * (i == 1000 ? 0.5f : 0.1f); }),
            2, 44100);
    };
    const auto keeping_time = [](const std::filesystem::path& p, const auto& change) {
        const auto time = std::filesystem::last_write_time(p);
        change();
        std::filesystem::last_write_time(p, time);
    };
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"re-bounced 4 dB hotter, same size and time",
         [&] { keeping_time(b, [&] { bounce(1.585f); }); }},
        {"20 KB in the middle made 3 times hotter, same size and time",
         [&] { test::heat_passage_in_place(b); }},
        {"cut short", [&] { std::filesystem::resize_file(b, std::filesystem::file_size(b) / 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(scratch_ / "out");
        request_.album = false;
        request_.output_dir = (scratch_ / "out").string();
        bounce(1.0f);
        request_.files = {impulse("a.wav", 1.5f), b, impulse("c.wav", 1.2f)};
        log_.on_event = [&](const std::string& e) {
            if (e == "mark 2 analyzing|") c.change();
        };
        const RunOutcome out = run();
        log_.on_event = nullptr;
        EXPECT_EQ(out.end, RunOutcome::End::completed);
        EXPECT_EQ(out.files[0].stage, FileStage::written);
        EXPECT_EQ(out.files[1].stage, FileStage::failed);
        EXPECT_EQ(out.files[1].error, "b.wav changed since it was analysed; run again");
        EXPECT_EQ(out.files[2].stage, FileStage::written);
        EXPECT_EQ(log_.texts.back(), "Done -- 2 file(s) written");
        EXPECT_FALSE(std::filesystem::exists(scratch_ / "out" / "ADM" / "b.wav"));
        // Nothing of the discarded copy stays behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch_ / "out" / "ADM"),
                                std::filesystem::directory_iterator()),
                  2);
    }
}

TEST_F(BatchRunTest, ATargetAnotherRunWroteMeanwhileIsLeftAlone) {
    // Another run delivered its own a.wav into the same folder while this one analysed.
    request_.album = false;
    request_.output_dir = (scratch_ / "out").string();
    request_.files = {impulse("a.wav", 1.5f), impulse("b.wav", 0.5f)};
    const auto theirs = scratch_ / "out" / "ADM" / "a.wav";
    log_.on_event = [&](const std::string& e) {
        if (e != "mark 1 analyzing|") return;
        std::filesystem::create_directories(theirs.parent_path());
        std::ofstream(theirs) << "another run's copy";
    };
    const RunOutcome out = run();
    EXPECT_EQ(out.files[0].stage, FileStage::failed);
    EXPECT_THAT(out.files[0].error, HasSubstr("was written by another run while this one ran"));
    EXPECT_EQ(out.files[1].stage, FileStage::written);
    EXPECT_EQ(test::read_lines(theirs), std::vector<std::string>{"another run's copy"});
}

TEST_F(BatchRunTest, ATargetStampedInTheFutureIsStillReplaced) {
    // An earlier copy whose time lies ahead (a camera's clock, another time zone's share)
    // is no sign of another run: this run saw it before it began.
    request_.album = false;
    request_.files = {impulse("a.wav", 0.5f)};
    const auto target = scratch_ / "src" / "ADM" / "a.wav";
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target) << "an earlier copy";
    std::filesystem::last_write_time(
        target, std::filesystem::file_time_type::clock::now() + std::chrono::hours(24 * 30));
    const RunOutcome out = run();
    EXPECT_EQ(out.files[0].stage, FileStage::written) << out.files[0].error;
    EXPECT_EQ(read_samples(target).samples.size(), read_samples(request_.files[0]).samples.size());
}

TEST_F(BatchRunTest, OneFolderReachedByTwoSpellingsIsLockedOnce) {
    // A relative spelling and a link to the folder: one ADM folder, locked once. A run
    // that locked it twice would wait on itself; here it is cancelled instead.
    impulse("a.wav", 0.9f);
    impulse("b.wav", 0.9f);
    std::filesystem::create_directory_symlink(scratch_ / "src", scratch_ / "linked album");
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(scratch_.path());
    request_.files = {std::filesystem::path("src") / "a.wav", scratch_ / "linked album" / "b.wav"};
    bool waited = false;
    log_.on_event = [&](const std::string& e) {
        if (e.rfind("text Waiting for another run", 0) == 0) {
            waited = true;
            cancel_ = true;
        }
    };
    const RunOutcome out = run();
    std::filesystem::current_path(cwd);
    EXPECT_FALSE(waited);
    EXPECT_EQ(out.end, RunOutcome::End::completed);
    EXPECT_EQ(out.written, 2u);
    EXPECT_TRUE(std::filesystem::exists(scratch_ / "src" / "ADM" / "a.wav"));
    EXPECT_TRUE(std::filesystem::exists(scratch_ / "src" / "ADM" / "b.wav"));
}

TEST_F(BatchRunTest, RunsIntoOneFolderTakeTurns) {
    // Another run holds the output folder: this one waits, saying so, and writes once
    // the folder is free; cancelled while waiting, it writes nothing.
    for (const bool cancel_while_waiting : {false, true}) {
        SCOPED_TRACE(cancel_while_waiting ? "cancelled while waiting" : "waits its turn");
        std::filesystem::remove_all(scratch_ / "out");
        std::filesystem::create_directories(scratch_ / "out" / "ADM");
        request_.output_dir = (scratch_ / "out").string();
        request_.files = {impulse("a.wav", 1.5f)};
        auto other_run = FolderLock::try_lock(scratch_ / "out" / "ADM");
        ASSERT_TRUE(other_run.has_value());
        RunControl control;
        std::atomic<bool> waiting{false};
        log_.on_event = [&](const std::string& e) {
            if (e.rfind("text Waiting for another run writing into ", 0) == 0) waiting = true;
        };
        RunOutcome out;
        std::thread runner([&] { out = run_batch(request_, control.context(log_)); });
        EXPECT_TRUE(test::eventually([&] { return waiting.load(); }));
        EXPECT_FALSE(std::filesystem::exists(scratch_ / "out" / "ADM" / "a.wav"));
        if (cancel_while_waiting) control.cancel();
        other_run.reset();
        runner.join();
        log_.on_event = nullptr;
        EXPECT_EQ(out.end,
                  cancel_while_waiting ? RunOutcome::End::cancelled : RunOutcome::End::completed);
        EXPECT_EQ(std::filesystem::exists(scratch_ / "out" / "ADM" / "a.wav"),
                  !cancel_while_waiting);
    }
}

TEST_F(BatchRunTest, AnUnreadableSourceEndsTheRunBeforeAnyEncode) {
    // Found before pass 1, not when its turn comes; the rows keep the last run's marks.
    const auto broken = scratch_ / "src" / "b.wav";
    request_.files = {impulse("a.wav", 1.5f), broken, impulse("c.wav", 1.2f)};
    std::ofstream(broken) << "not audio";
    const RunOutcome out = run();
    EXPECT_EQ(out.end, RunOutcome::End::failed);
    EXPECT_THAT(out.error, HasSubstr(broken.string()));
    EXPECT_TRUE(log_.rows.empty());  // no row cleared or marked
    EXPECT_TRUE(calls().empty());
}

TEST_F(BatchRunTest, LossilyCodedSourcesAreRefusedBeforeAnyEncode) {
    // Their copies would be coded again, with new error the search never measured.
    struct Case {
        int format;
        const char* coding;
    };
    for (const Case c : {Case{SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, "IMA ADPCM"},
                         Case{SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, "MS ADPCM"}}) {
        SCOPED_TRACE(c.coding);
        std::filesystem::remove(scratch_ / "calls.log");
        request_.files = {impulse("a.wav", 0.5f), impulse("coded.wav", 0.5f, c.format)};
        const RunOutcome out = run();
        EXPECT_EQ(out.end, RunOutcome::End::failed);
        EXPECT_THAT(out.error,
                    HasSubstr("coded.wav: its audio is coded as " + std::string(c.coding)));
        EXPECT_THAT(out.error, HasSubstr("convert it to PCM first"));
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(BatchRunTest, SearchFailureEndsTheRunBeforeAnyWrite) {
    // NaN samples show only when the search reads them, as b.wav's turn comes.
    const auto broken = scratch_ / "src" / "b.wav";
    request_.files = {impulse("a.wav", 1.5f), broken, impulse("c.wav", 1.2f)};
    test::write_wav(broken, {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.1f, 0.0f}, 2, 44100);
    const RunOutcome out = run();
    EXPECT_EQ(out.end, RunOutcome::End::failed);
    EXPECT_THAT(log_.texts.back(), HasSubstr("Error: "));
    EXPECT_THAT(log_.texts.back(), HasSubstr(broken.string()));
    EXPECT_EQ(out.files[0].stage, FileStage::analysed);
    // Its outcome says why; its row keeps its last mark.
    EXPECT_EQ(out.files[1].stage, FileStage::failed);
    EXPECT_THAT(out.error, HasSubstr(out.files[1].error));
    EXPECT_THAT(log_.rows.back(), HasSubstr("mark 1 analyzing"));
    EXPECT_EQ(out.files[2].stage, FileStage::queued);
    EXPECT_EQ(out.album_gain, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "src" / "ADM"));
}

TEST_F(BatchRunTest, CancelEndsAHungEncoderAtOnce) {
    test::ScopedEnv hang("FAKE_ENCODE_HANG", "1");
    request_.files = {impulse("a.wav", 1.5f), impulse("b.wav", 1.5f)};
    RunControl control;
    std::thread canceller([&] {
        if (test::eventually([&] { return std::filesystem::exists(scratch_ / "calls.log.busy"); }))
            control.cancel();
    });
    const RunOutcome out = run_batch(request_, control.context(log_));
    canceller.join();

    EXPECT_EQ(out.end, RunOutcome::End::cancelled);
    EXPECT_EQ(log_.texts.back(), "Cancelled");
    EXPECT_EQ(out.files[0].stage, FileStage::analysing);
    EXPECT_EQ(calls().size(), 1u);  // the hung encode; nothing after it
    EXPECT_TRUE(test::eventually(
        [&] { return test::process_gone(test::read_pid(scratch_ / "calls.log.sleep")); }));
    EXPECT_EQ(control.current_proc.pid(), 0);
    EXPECT_TRUE(std::filesystem::is_empty(scratch_ / "tmp"));
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "src" / "ADM"));
}

TEST_F(BatchRunTest, TargetsThatCollideEndTheRunBeforeAnyEncode) {
    // A target that is a source of the run (named directly or reached through a linked
    // folder), or two sources with one target, show before the search, not after it;
    // every source is kept.
    struct Case {
        const char* name;
        const char* second;    // the second source, under src/
        const char* adm_link;  // when set, src/ADM is a link to this folder under src/
        const char* output;    // output folder under the scratch folder, or "" beside
        const char* says;
    };
    const Case cases[] = {
        {"a source named directly", "ADM/Song.wav", nullptr, "", ", a source of this run"},
        {"a source through a linked folder", "real/Song.wav", "real", "", ", a source of this run"},
        {"two sources, one target", "disc2/Song.wav", nullptr, "out", "Song.wav"},
        // src/ADM/Own.wav delivered into src/ADM: its own target
        {"a source that is its own target", "ADM/Own.wav", nullptr, "src",
         "would overwrite its own source"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(scratch_ / "src");
        std::filesystem::remove(scratch_ / "calls.log");
        request_.files = {impulse("Song.wav", 1.5f), impulse(c.second, 0.5f)};
        if (c.adm_link != nullptr)
            std::filesystem::create_directory_symlink(scratch_ / "src" / c.adm_link,
                                                      scratch_ / "src" / "ADM");
        request_.output_dir = *c.output ? (scratch_ / c.output).string() : "";
        request_.album = false;
        const SampleBlock before = read_samples(request_.files[1]);

        const RunOutcome out = run();
        EXPECT_EQ(out.end, RunOutcome::End::failed);
        EXPECT_THAT(out.error, HasSubstr(c.says));
        EXPECT_TRUE(calls().empty());
        EXPECT_EQ(read_samples(request_.files[1]).samples, before.samples);
    }
}

TEST_F(BatchRunTest, FolderProblemsEndTheRunBeforeAnyEncode) {
    std::ofstream(scratch_ / "a-file") << "x";
    struct Case {
        const char* name;
        std::string output_dir;
        std::string tmpdir;
        std::string says;
    };
    const Case cases[] = {
        {"output folder is a file", (scratch_ / "a-file").string(), (scratch_ / "tmp").string(),
         (scratch_ / "a-file").string() + " is not a folder"},
        {"output folder cannot be created", "/proc/vandrel-nowhere", (scratch_ / "tmp").string(),
         "cannot create /proc/vandrel-nowhere/ADM: "},
        {"temporary folder missing", "", (scratch_ / "no-tmp").string(),
         "the temporary folder " + (scratch_ / "no-tmp").string() + " does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(scratch_ / "calls.log");
        test::ScopedEnv tmp("TMPDIR", c.tmpdir);
        request_.files = {impulse("a.wav", 1.5f)};
        request_.output_dir = c.output_dir;
        const RunOutcome out = run();
        EXPECT_EQ(out.end, RunOutcome::End::failed);
        EXPECT_THAT(out.error, HasSubstr(c.says));
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(BatchRunTest, PipelinesAtOnceGiveTheSameGains) {
    request_.search_spec.step = 0.25;
    const float peaks[] = {0.9f, 1.5f, 1.2f, 2.0f, 1.05f};
    std::vector<std::optional<double>> reference;
    std::vector<std::string> reference_rows;
    for (const SearchMode search : {SearchMode::linear, SearchMode::fast}) {
        for (const std::size_t jobs : {1u, 3u, 8u}) {
            SCOPED_TRACE(::testing::Message() << search_mode_name(search) << " jobs " << jobs);
            std::filesystem::remove_all(scratch_ / "src");
            request_.files.clear();
            for (std::size_t i = 0; i < std::size(peaks); ++i)
                request_.files.push_back(impulse(fmt::format("{}.wav", i), peaks[i]));
            request_.album = false;
            request_.dry_run = true;
            request_.jobs = jobs;
            request_.search = search;
            log_ = EventLog{};
            const RunOutcome out = run();
            ASSERT_EQ(out.end, RunOutcome::End::dry_run) << out.error;
            std::vector<std::optional<double>> gains;
            for (const auto& f : out.files)
                gains.push_back(f.gain);
            // Each row ends "ok" with its gain, whatever order the files finished in.
            std::vector<std::string> last_rows(std::size(peaks), "");
            for (const auto& e : log_.rows) {
                const auto idx = static_cast<std::size_t>(std::stoi(e.substr(5)));
                last_rows[idx] = e;
            }
            if (reference.empty()) {
                reference = gains;
                reference_rows = last_rows;
            }
            EXPECT_EQ(gains, reference);
            EXPECT_EQ(last_rows, reference_rows);
            EXPECT_TRUE(std::filesystem::is_empty(scratch_ / "tmp"));
        }
    }
    EXPECT_EQ(reference[0], 0.0);
    EXPECT_EQ(reference[3], -6.25);  // 2.0 needs -6.02 dB
}

// A temporary folder with room for one iteration's work files only: the search runs one
// pipeline at a time, and so must the delivery checks, which share its reservation (all
// three checks at once would fill the folder and fail with "No space left on device").
TEST_F(BatchRunTest, ChecksShareTheSearchsTemporarySpace) {
    const auto small = scratch_ / "small tmp";
    std::filesystem::create_directory(small);
    // 10 s of stereo floats, 3.5 MB: an iteration of the fake codec holds three such files.
    if (std::system(
            ("mount -t tmpfs -o size=12m tmpfs '" + small.string() + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { std::system(("umount '" + at.string() + "'").c_str()); }
    } unmount{small};
    const test::ScopedEnv tmp("TMPDIR", small.string());
    for (const char* name : {"a b.wav", "-%\xC3\xA9.wav", "it's.wav"}) {
        const auto path = scratch_ / "src" / name;
        test::write_wav(
            path,
            test::generate(441000, 2, [](std::size_t i, int) { return i == 1000 ? 1.2f : 0.0f; }),
            2, 44100);
        request_.files.push_back(path);
    }
    request_.search_spec.step = 1.0;
    request_.verify = true;
    request_.jobs = 3;
    request_.output_dir = (scratch_ / "out").string();
    const RunOutcome out = run();
    ASSERT_EQ(out.end, RunOutcome::End::completed) << out.error;
    for (const auto& f : out.files) {
        EXPECT_EQ(f.stage, FileStage::verified) << f.error;
        EXPECT_TRUE(f.error.empty()) << f.error;
    }
    EXPECT_TRUE(std::filesystem::is_empty(small));
}

TEST_F(BatchRunTest, SpeculationPastTheAnswerIsEndedAndCleanedUp) {
    // One file that passes at the second gain, four pipelines: the third and fourth
    // gains were started on speculation and must be ended, their folders removed.
    test::ScopedEnv slow("FAKE_CODEC_SLEEP", "0.3");
    request_.files = {impulse("a.wav", 1.1f)};
    request_.search_spec.step = 1.0;
    request_.jobs = 4;
    request_.dry_run = true;
    request_.album = false;
    const RunOutcome out = run();
    ASSERT_EQ(out.end, RunOutcome::End::dry_run) << out.error;
    EXPECT_EQ(out.files[0].gain, -1.0);
    EXPECT_EQ(out.files[0].measurements, 2);
    EXPECT_EQ(std::count_if(log_.rows.begin(), log_.rows.end(),
                            [](const std::string& r) { return r.rfind("mark 0 ok", 0) == 0; }),
              1);
    // Only the measurements up to the answer were shown, in order.
    std::vector<std::string> shown;
    for (const auto& e : log_.events)
        if (e.rfind("mark 0 SP", 0) == 0) shown.push_back(e.substr(e.find('|') + 1));
    EXPECT_THAT(shown, ElementsAre("0.00 dB", "-1.00 dB"));
    EXPECT_TRUE(test::eventually([&] { return std::filesystem::is_empty(scratch_ / "tmp"); }));
}

TEST_F(BatchRunTest, ParallelFailureIsTheFirstFileThatFails) {
    const auto broken = scratch_ / "src" / "b.wav";
    request_.files = {impulse("a.wav", 1.5f), broken, impulse("c.wav", 1.2f)};
    test::write_wav(broken, {0.5f, std::numeric_limits<float>::quiet_NaN(), 0.1f, 0.0f}, 2, 44100);
    request_.jobs = 3;
    const RunOutcome out = run();
    EXPECT_EQ(out.end, RunOutcome::End::failed);
    EXPECT_THAT(out.error, HasSubstr(broken.string()));
    EXPECT_EQ(out.files[0].stage, FileStage::analysed);  // the file before it still finished
    EXPECT_FALSE(std::filesystem::exists(scratch_ / "src" / "ADM"));
    EXPECT_TRUE(std::filesystem::is_empty(scratch_ / "tmp"));
}

TEST_F(BatchRunTest, CancelEndsEveryPipeline) {
    test::ScopedEnv hang("FAKE_ENCODE_HANG", "1");
    request_.files = {impulse("a.wav", 1.5f), impulse("b.wav", 1.5f)};
    request_.jobs = 2;
    RunControl control;
    std::thread canceller([&] {
        if (test::eventually([&] { return calls().size() == 2; })) control.cancel();
    });
    const RunOutcome out = run_batch(request_, control.context(log_));
    canceller.join();
    EXPECT_EQ(out.end, RunOutcome::End::cancelled);
    EXPECT_EQ(log_.texts.back(), "Cancelled");
    EXPECT_TRUE(std::filesystem::is_empty(scratch_ / "tmp"));
}

TEST_F(BatchRunTest, PathsOverAKilobyteWork) {
    // The window passes absolute paths; a deep folder gives one over 1 KB, for the
    // master, its copy and the work files alike.
    const auto deep = test::deep_folder(scratch_.path());
    const auto master = deep / "Song.wav";
    std::filesystem::rename(impulse("Song.wav", 1.5f), master);
    test::ScopedEnv tmp("TMPDIR", (deep / "tmp").string());
    std::filesystem::create_directory(deep / "tmp");
    request_.files = {master};
    request_.verify = true;
    const RunOutcome out = run();
    EXPECT_EQ(out.end, RunOutcome::End::completed) << out.error;
    EXPECT_EQ(out.files[0].stage, FileStage::verified) << out.files[0].error;
    EXPECT_EQ(out.files[0].gain, -4.0);
    EXPECT_EQ(read_samples(deep / "ADM" / "Song.wav").frames, 2000u);
    EXPECT_TRUE(std::filesystem::is_empty(deep / "tmp"));
}

TEST_F(BatchRunTest, AnAlbumTargetNoCopyCanReplaceEndsTheRunBeforeAnyEncode) {
    // Found before pass 1, not half-way through the landing of the album.
    request_.album = true;
    request_.output_dir = (scratch_ / "out").string();
    request_.files = {impulse("a.wav", 1.5f), impulse("b.wav", 0.5f)};
    std::filesystem::create_directories(scratch_ / "out" / "ADM" / "b.wav");
    const RunOutcome out = run();
    EXPECT_EQ(out.end, RunOutcome::End::failed);
    EXPECT_THAT(out.error,
                HasSubstr((scratch_ / "out" / "ADM" / "b.wav").string() + " is a folder"));
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(test::entries_of(scratch_ / "out" / "ADM"), std::vector<std::string>{"b.wav"});
}

TEST_F(BatchRunTest, AnAlbumTargetChangedBeforeItLandsKeepsTheWholeAlbumOut) {
    // Another program writes a.wav's target after a.wav's copy was staged, while the
    // album's last copy is written: it is looked at again just before the album lands.
    request_.album = true;
    request_.output_dir = (scratch_ / "out").string();
    request_.files = {impulse("a.wav", 1.5f), impulse("b.wav", 0.5f), impulse("c.wav", 1.2f)};
    const auto theirs = scratch_ / "out" / "ADM" / "a.wav";
    log_.on_event = [&](const std::string& e) {
        if (e == "mark 2 writing|<same>") std::ofstream(theirs) << "another program's copy";
    };
    const RunOutcome out = run();
    EXPECT_EQ(out.end, RunOutcome::End::completed);
    EXPECT_EQ(out.written, 0u);
    EXPECT_EQ(out.files[0].stage, FileStage::failed);
    EXPECT_THAT(out.files[0].error, HasSubstr(theirs.string() + " was written by another run"));
    for (const std::size_t i : {1u, 2u}) {
        EXPECT_EQ(out.files[i].stage, FileStage::failed);
        EXPECT_EQ(out.files[i].error,
                  "not written: the copy of a.wav failed, and an album's copies are put in "
                  "place together");
    }
    EXPECT_EQ(test::read_lines(theirs), std::vector<std::string>{"another program's copy"});
    EXPECT_EQ(test::entries_of(theirs.parent_path()), std::vector<std::string>{"a.wav"});
}

TEST_F(BatchRunTest, AFailureThatEndsTheRunNamesItsFile) {
    // A decode cut off after its header fails in a step whose own message knows only the
    // work file, as the measurement of a decode without frames (a master of three
    // frames) knows none. With three pipelines the files after it are stopped with it,
    // and each outcome says what became of it.
    test::ScopedEnv short_decode("FAKE_DECODE_BYTES", "44");
    request_.jobs = 3;
    request_.files = {impulse("-3 frames \"take\" 100%.wav", 1.5f), impulse("b.wav", 1.5f),
                      impulse("c.wav", 1.5f)};
    const RunOutcome out = run();
    EXPECT_EQ(out.end, RunOutcome::End::failed);
    const std::string first = request_.files[0].string();
    EXPECT_THAT(out.error, HasSubstr(first + ": "));
    EXPECT_EQ(log_.texts.back(), "Error: " + out.error);
    EXPECT_EQ(out.files[0].stage, FileStage::failed);
    EXPECT_EQ(first + ": " + out.files[0].error, out.error);
    for (const std::size_t i : {1u, 2u}) {
        if (out.files[i].stage == FileStage::queued) continue;  // never begun
        EXPECT_EQ(out.files[i].stage, FileStage::analysing);
        EXPECT_EQ(out.files[i].error,
                  "not finished: the run ended at the failure of -3 frames "
                  "\"take\" 100%.wav");
    }
}

}  // namespace
}  // namespace vandrel
