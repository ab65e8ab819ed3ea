// The search driven through fake codecs that pass the audio through unchanged, so the
// "decoded" signal is exactly the scaled source and every answer can be worked out.

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine/clip_metrics.h"
#include "engine/gain.h"
#include "engine/samples.h"
#include "engine/search/iteration.h"
#include "engine/search/search_engine.h"
#include "host/scratch_names.h"
#include "support/processes.h"
#include "support/test_audio.h"
#include "toolchain/process.h"

namespace vandrel {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The one script stands in for both encoder and decoder: the fixture passes it in both roles, and
// the log tells an encode call from a decode call.
const std::string FAKE = std::string(VANDREL_FAKE_TOOLS) + "/fake_codec.sh";

// The arguments of one mark_file call. The texts are kept as delivered, so tests can compare them
// character for character with what a user would be shown.
struct Mark {
    std::size_t idx;
    std::optional<std::string> status;
    std::optional<std::string> gain;
};

// Keeps the events in order of arrival, which lets a test check both the answer of a search and
// the gains tried on the way. The two progress setters at file level are ignored; the progress
// within an iteration is kept.
class RecordingEvents : public RunEvents {
public:
    void mark_file(std::size_t idx, std::optional<std::string> status,
                   std::optional<std::string> gain) override {
        marks.push_back({idx, std::move(status), std::move(gain)});
        // Runs after the mark is stored, so a callback that cancels the search still leaves that
        // mark in the record. An unset std::function would throw when called, hence the test.
        if (on_mark) on_mark();
    }
    void set_progress_text(const std::string&) override {}
    void set_progress(double) override {}
    void iteration_measured(std::size_t, int k, double gain, const ClipMetrics&) override {
        // The figures are dropped here; k and the unrounded gain are enough to check the grid, and
        // the rounded texts are in marks.
        iterations.push_back({k, gain});
    }
    void iteration_progress(std::size_t, int k, double fraction) override {
        progress.push_back({k, fraction});
    }

    std::vector<Mark> marks;
    std::vector<std::pair<int, double>> progress;
    std::vector<std::pair<int, double>> iterations;
    std::function<void()> on_mark;
};

class SafeGainTest : public ::testing::Test {
protected:
    // The comma expression creates the folder before TMPDIR names it, so that the work folders of
    // a search have a parent to be made in and work_folders_gone() has a folder to look at.
    SafeGainTest()
        : work_tmp_(scratch_ / "tmp"),
          tmpdir_env_("TMPDIR", (std::filesystem::create_directory(work_tmp_), work_tmp_.string())),
          log_env_("FAKE_CODEC_LOG", (scratch_ / "calls.log").string()) {}

    // One channel of zeros with a single sample at `peak`: an isolated impulse, whose
    // interpolated neighbours stay below it, so it passes exactly when peak x factor <= 1.
    std::filesystem::path impulse_file(float peak, int channels = 1, int rate = 44100) {
        // The name is fixed, so a second call in the same test replaces the earlier file.
        const auto path = scratch_ / "impulse.wav";
        // The impulse sits at frame 2000 of 4410, far from both ends, and is the same in every
        // channel. At 44100 Hz the file lasts 0.1 s, so one clipped sample counts as 600 per
        // minute.
        test::write_wav(path,
                        test::generate(4410, channels,
                                       [&](std::size_t i, int) { return i == 2000 ? peak : 0.0f; }),
                        channels, rate);
        return path;
    }

    // Runs the single-file search with index 3, a value other than zero so that a test can see it
    // arrive in the marks. Only the encoder can be replaced; the decoder stays FAKE. The result is
    // empty when the search was cancelled, and failures come out as exceptions.
    std::optional<double> search(const std::filesystem::path& wav, double step,
                                 const std::string& kind = ENCODER_LIBFDK,
                                 const std::string& encoder = FAKE, double max_sp = 0.0,
                                 double max_isp = 0.0) {
        RunContext ctx{events_, cancel_};
        return find_safe_gain(wav, SearchSpec{max_sp, max_isp, step}, EncoderChoice{kind, encoder},
                              FAKE, 3, ctx);
    }

    // Each iteration adds one encode and one decode to the log, so the number of lines is twice
    // the number of iterations that ran to their end.
    std::vector<std::string> calls() const { return test::read_lines(scratch_ / "calls.log"); }

    // Looks only in the fixture's own folder. A test that sets TMPDIR again has to check its own
    // folder instead.
    bool work_folders_gone() const { return std::filesystem::is_empty(work_tmp_); }

    // Searches `wav` at `step` with 1, 2 and 3 pipelines, linear and fast: each finds
    // `gain`, or (nothing) fails with GainWouldSilence saying `silence`, and leaves no
    // work folder.
    void expect_alike_at_any_pipelines(const std::filesystem::path& wav, double step,
                                       std::optional<double> gain, const std::string& silence) {
        for (const std::size_t jobs : {1u, 2u, 3u}) {
            for (const SearchMode mode : {SearchMode::linear, SearchMode::fast}) {
                SCOPED_TRACE(testing::Message()
                             << jobs << " pipeline(s), " << search_mode_name(mode));
                SearchPlan plan{{wav},
                                SearchSpec{.step = step},
                                EncodeChain{EncoderChoice{ENCODER_LIBFDK, FAKE}, FAKE},
                                jobs,
                                mode,
                                {},
                                0};
                std::optional<double> found;
                SearchHooks hooks;
                hooks.found = [&](std::size_t, double g, int) { found = g; };
                RunContext ctx{events_, cancel_};
                try {
                    search_gains(plan, hooks, ctx);
                    EXPECT_EQ(found, gain);
                } catch (const GainWouldSilence& e) {
                    EXPECT_FALSE(gain.has_value()) << e.what();
                    EXPECT_EQ(e.what(), silence);
                }
                EXPECT_TRUE(work_folders_gone());
            }
        }
    }

    test::ScratchDir scratch_;
    std::filesystem::path work_tmp_;
    test::ScopedEnv tmpdir_env_;
    test::ScopedEnv log_env_;
    RecordingEvents events_;
    std::atomic<bool> cancel_{false};
};

TEST_F(SafeGainTest, CleanFilePassesAtOnceUnscaled) {
    const auto wav = impulse_file(0.9f);
    EXPECT_EQ(search(wav, 0.1), 0.0);
    ASSERT_EQ(events_.marks.size(), 1u);
    EXPECT_EQ(events_.marks[0].idx, 3u);
    EXPECT_EQ(events_.marks[0].gain, "0.00 dB");
    // 20 x log10(0.9) is -0.915, shown as -0.92. The isolated impulse has no higher peak between
    // samples, so both figures agree.
    EXPECT_EQ(events_.marks[0].status, "SP 0.0/min (-0.92dB)  ISP 0.0/min (-0.92dB)");
    ASSERT_EQ(calls().size(), 2u);
    EXPECT_THAT(calls()[0], HasSubstr("encode"));
    EXPECT_THAT(calls()[1], HasSubstr("decode"));
    EXPECT_TRUE(work_folders_gone());
}

// A peak of zero has no finite level in dB. The text has to show that as -inf, and the file has to
// pass like any other that stays below the limit.
TEST_F(SafeGainTest, SilenceShowsMinusInfinity) {
    const auto wav = impulse_file(0.0f, 2);
    EXPECT_EQ(search(wav, 0.1), 0.0);
    EXPECT_EQ(events_.marks.back().status, "SP 0.0/min (-infdB)  ISP 0.0/min (-infdB)");
}

TEST_F(SafeGainTest, StepsDownToTheFirstPassingGain) {
    // 1.5 needs a factor of at most 1/1.5, i.e. a gain of at most -3.52 dB.
    struct Case {
        double step;
        double gain;
        int iterations;
        const char* kind;
    };
    // With step 0.5, -3.5 dB still gives 1.5 x 0.6683 = 1.0025 and fails, so -4.0 is the first to
    // pass: gains 0, -0.5 ... -4.0 are 9 iterations. With step 0.25, -3.75 is 15 steps down, hence
    // 16 iterations.
    const Case cases[] = {
        {0.5, -4.0, 9, ENCODER_LIBFDK},
        {1.0, -4.0, 5, ENCODER_QAAC},
        {0.25, -3.75, 16, ENCODER_LIBFDK},
        {10.0, -10.0, 2, ENCODER_LIBFDK},  // a step larger than needed: minus one step
    };
    for (const Case& c : cases) {
        // The recorder is shared by all cases and its iterations are counted below. The marks can
        // pile up, since only the last one is read.
        events_.iterations.clear();
        const auto wav = impulse_file(1.5f);
        const auto gain = search(wav, c.step, c.kind);
        ASSERT_TRUE(gain.has_value()) << c.step;
        EXPECT_NEAR(*gain, c.gain, 1e-9) << c.step;
        EXPECT_EQ(events_.iterations.size(), static_cast<std::size_t>(c.iterations)) << c.step;
        EXPECT_EQ(events_.marks.back().gain, gain_text(c.gain));
    }
    EXPECT_TRUE(work_folders_gone());
}

TEST_F(SafeGainTest, GainsAccumulateByRepeatedSubtraction) {
    const auto wav = impulse_file(1.15f);  // passes from about -1.21 dB
    ASSERT_TRUE(search(wav, 0.1).has_value());
    double expected = 0.0;
    // 0.1 has no exact binary form, so repeated subtraction drifts from k x 0.1. Computing the
    // gain by multiplication or rounding it would give other bits and fail here; at k = 10 it
    // would be -1.0 rather than the value below.
    for (const auto& [k, gain] : events_.iterations) {
        EXPECT_EQ(gain, expected) << k;  // bit-exact: 0.1 subtracted k times
        expected -= 0.1;
    }
    // The search ends at -1.3 dB, the first step below -1.21, so it has 14 iterations and index 10
    // exists.
    EXPECT_EQ(events_.iterations.at(10).second, -0.9999999999999999);
}

TEST_F(SafeGainTest, ThresholdsAreInclusive) {
    // One clipping sample in 0.1 s of mono audio: 600 SP clips per minute.
    const auto wav = impulse_file(1.5f);
    // The limit equals the measured rate exactly and must still pass. The huge ISP limit takes
    // that figure out of the decision, so only the SP limit is tested; 599.9 then shows that
    // anything lower forces a step down.
    EXPECT_EQ(search(wav, 0.5, ENCODER_LIBFDK, FAKE, 600.0, 1e9), 0.0);
    EXPECT_NE(search(wav, 0.5, ENCODER_LIBFDK, FAKE, 599.9, 1e9), 0.0);
}

TEST_F(SafeGainTest, NeverConvergingGivesUpAfter200Iterations) {
    // A factor of 1/1000 would take 600 steps of 0.1 dB. The 200 gains allowed start at 0, so the
    // last one tried is 199 steps down, -19.90 dB, as the message and the final mark say.
    const auto wav = impulse_file(1000.0f);  // needs -60 dB
    try {
        search(wav, 0.1);
        FAIL() << "expected a failure";
    } catch (const RunError& e) {
        EXPECT_STREQ(e.what(),
                     "could not find safe gain within 200 iterations: the grid of 200 steps of "
                     "0.1 dB ends at -19.90 dB; use a larger step");
    }
    // 200 iterations of one encode and one decode each: the limit stops the search before a 201st
    // encode is started.
    EXPECT_EQ(calls().size(), 400u);
    EXPECT_EQ(events_.marks.back().gain, "-19.90 dB");
    EXPECT_TRUE(work_folders_gone());
}

TEST_F(SafeGainTest, CancelBeforeTheFirstIterationRunsNothing) {
    // The flag is set before the search starts, so it has to be looked at before the first tool is
    // run and not just between iterations.
    cancel_ = true;
    EXPECT_EQ(search(impulse_file(1.5f), 0.1), std::nullopt);
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(events_.marks.empty());
}

TEST_F(SafeGainTest, CancelDuringAnIterationStopsAtTheNext) {
    // The first mark comes after that iteration was measured, so the flag is raised once both
    // tools have run and before the next gain is tried.
    events_.on_mark = [this] { cancel_ = true; };
    EXPECT_EQ(search(impulse_file(1.5f), 0.1), std::nullopt);
    EXPECT_EQ(events_.marks.size(), 1u);  // the running iteration completed and was shown
    EXPECT_EQ(calls().size(), 2u);
    // ... unless that iteration passed: then its gain stands.
    events_.marks.clear();
    // The callback is still installed, so this search too is cancelled at its first mark. A peak
    // of 0.5 passes at 0 dB, and a gain already found wins over the cancellation.
    cancel_ = false;
    EXPECT_EQ(search(impulse_file(0.5f), 0.1), 0.0);
}

TEST_F(SafeGainTest, ToolFailuresSayWhatTheToolSaidAndHowItEnded) {
    // A null failure field means that tool is not told to fail. The fail values are the exit
    // statuses expected back in the message.
    struct Case {
        const char* encode_fail;
        const char* decode_fail;
        const char* out;
        const char* err;
        const char* message;
        const char* other = nullptr;  // one more setting of the fake tool, "NAME=value"
    };
    // The encoder rows show standard error being preferred and standard output used when there is
    // none; the decoder rows show that its standard output is never quoted. A tool killed by a
    // signal is reported by the signal's name, and an encoder that exits with 0 but leaves no file
    // is a failure as well.
    const Case cases[] = {
        {"1", nullptr, "", "  bad input\\n", "encoder failed: bad input (exit status 1)"},
        {"2", nullptr, " only on stdout \\n", "", "encoder failed: only on stdout (exit status 2)"},
        // standard error is chosen before stripping: blanks there hide standard output
        {"1", nullptr, "ignored", " \\n ", "encoder failed: exit status 1, no error output"},
        // the last lines, one line, control characters gone
        {"1", nullptr, "", "first\\nsecond \\033[1mbold\\n\\nlast\\r\\n",
         "encoder failed: first | second [1mbold | last (exit status 1)"},
        {nullptr, "1", "", "Invalid data\\n", "decoder failed: Invalid data (exit status 1)"},
        {nullptr, "1", "not consulted", "", "decoder failed: exit status 1, no error output"},
        {nullptr, nullptr, "", "", "encoder failed: killed by SIGKILL, no error output",
         "FAKE_ENCODE_SIGNAL=KILL"},
        {nullptr, nullptr, "", "", "encoder failed: killed by SIGSEGV, no error output",
         "FAKE_ENCODE_SIGNAL=SEGV"},
        {nullptr, nullptr, "", "", "encoder failed: produced no output (exit status 0)",
         "FAKE_ENCODE_SKIP=1"},
    };
    for (const Case& c : cases) {
        // The overrides live for one pass of the loop, so no setting leaks into the next case.
        test::ScopedEnv enc("FAKE_ENCODE_FAIL", c.encode_fail ? c.encode_fail : "");
        test::ScopedEnv dec("FAKE_DECODE_FAIL", c.decode_fail ? c.decode_fail : "");
        test::ScopedEnv out("FAKE_STDOUT", c.out);
        test::ScopedEnv err("FAKE_STDERR", c.err);
        // Cases without an extra setting get a dummy one, so the override below can be built in
        // every pass. The text is split at its first '=': "FAKE_ENCODE_SIGNAL=KILL" sets
        // FAKE_ENCODE_SIGNAL to KILL.
        const std::string other = c.other ? c.other : "FAKE_UNUSED=";
        test::ScopedEnv more(other.substr(0, other.find('=')), other.substr(other.find('=') + 1));
        try {
            search(impulse_file(1.5f), 0.1);
            // ADD_FAILURE records the failure and goes on, so the remaining cases still run; FAIL
            // would return from the test.
            ADD_FAILURE() << "expected a failure: " << c.message;
        } catch (const RunError& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // The work folder has to go when the search leaves by an exception too.
        EXPECT_TRUE(work_folders_gone()) << c.message;
    }
}

TEST_F(SafeGainTest, FloodOfErrorOutputGivesAShortMessage) {
    test::ScopedEnv fail("FAKE_ENCODE_FAIL", "1");
    test::ScopedEnv flood("FAKE_STDERR_FLOOD", "300000");  // about 20 MB
    test::ScopedEnv err("FAKE_STDERR", "the real reason\\n");
    try {
        search(impulse_file(1.5f), 0.1);
        ADD_FAILURE() << "expected a failure";
    } catch (const RunError& e) {
        // The real reason is the last line of the flood, so the message has to be built from the
        // end of the output. The size limit shows that the rest was dropped.
        const std::string message = e.what();
        EXPECT_LT(message.size(), 400u);
        EXPECT_THAT(message, ::testing::EndsWith("| the real reason (exit status 1)"));
    }
}

TEST_F(SafeGainTest, UnknownEncoderAndMissingProgramsFail) {
    const auto wav = impulse_file(1.5f);
    try {
        // The kind is what gets refused here: the program passed with it is the usual fake, which
        // would have run.
        search(wav, 0.1, "lame");
        ADD_FAILURE() << "expected a failure";
    } catch (const RunError& e) {
        EXPECT_STREQ(e.what(), "unknown encoder: lame");
    }
    // A program that cannot be started has its own exception type, apart from the RunError for a
    // tool that ran and failed.
    EXPECT_THROW(search(wav, 0.1, ENCODER_LIBFDK, "/nonexistent/ffmpeg"), ToolStartError);
    EXPECT_TRUE(work_folders_gone());
}

TEST_F(SafeGainTest, UnreadableSourceFailsWithLibsndfilesMessage) {
    const auto not_wav = scratch_ / "notes.wav";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the search opens the file.
    std::ofstream(not_wav) << "not audio";
    EXPECT_THROW(search(not_wav, 0.1), SndfileError);
    EXPECT_THROW(search(scratch_ / "missing.wav", 0.1), SndfileError);
    // Both sources are refused while being read, before any encoder is started.
    EXPECT_TRUE(calls().empty());
}

TEST_F(SafeGainTest, InWavIsFloatAtTheSourcesRateAndChannels) {
    // The fake leaves the encoder's input behind as the decoded file: read it back via
    // a decoder that keeps a copy.
    const auto wav = scratch_ / "mono48k.wav";
    test::write_wav(wav, std::vector<float>(4800, 0.25f), 1, 48000,
                    SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto keep = scratch_ / "kept.wav";
    const auto keeper = scratch_ / "keeper.sh";
    // The wrapper copies its sixth argument, the input path in the libfdk encode command, then
    // hands all its arguments to the fake. Options added before the input in that command would
    // shift the position and break this test.
    std::ofstream(keeper) << "#!/bin/sh\ncp \"$6\" '" << keep.string() << "'\nexec '" << FAKE
                          << "' \"$@\"\n";
    std::filesystem::permissions(keeper, std::filesystem::perms::owner_all);
    // The quiet source passes at 0 dB, so there is a single encode and the kept copy is the
    // unscaled work file.
    EXPECT_EQ(search(wav, 0.1, ENCODER_LIBFDK, keeper.string()), 0.0);
    SampleReader kept(keep);
    EXPECT_EQ(kept.channels(), 1);
    EXPECT_EQ(kept.sample_rate(), 48000);
    // The mask leaves only the sample format: the source was 16-bit, and the work file must be
    // float.
    EXPECT_EQ(kept.format() & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    // Under 4 GiB a work file is plain RIFF/WAVE, which every encoder reads.
    std::ifstream bytes(keep, std::ios::binary);
    std::string magic(4, '\0');
    bytes.read(magic.data(), 4);
    EXPECT_EQ(magic, "RIFF");
}

TEST_F(SafeGainTest, ProgressRisesWithinEachIterationToItsEnd) {
    // Three seconds of stereo, long enough for several blocks per stage, stepping twice.
    const auto wav = scratch_ / "three seconds.wav";
    test::write_wav(
        wav,
        test::generate(3 * 44100, 2, [](std::size_t i, int) { return i == 44100 ? 1.1f : 0.1f; }),
        2, 44100);
    // A peak of 1.1 becomes 1.04 at -0.5 dB and 0.98 at -1 dB, so exactly three iterations run and
    // three groups are expected below.
    EXPECT_EQ(search(wav, 0.5), -1.0);
    std::map<int, std::vector<double>> by_k;
    for (const auto& [k, f] : events_.progress)
        by_k[k].push_back(f);
    ASSERT_EQ(by_k.size(), 3u);
    for (const auto& [k, fractions] : by_k) {
        SCOPED_TRACE(k);
        EXPECT_GT(fractions.size(), 2u);
        // Equal neighbours are allowed, but a fraction may not fall back when the iteration moves
        // from one stage to the next. The last one must be exactly 1.0, not merely near it.
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_GT(fractions.front(), 0.0);
        EXPECT_EQ(fractions.back(), 1.0);
    }
}

TEST_F(SafeGainTest, ADecodeThatIsNotTheWholeFileFails) {
    // A chain that stopped early (a work file whose sizes wrapped, a decoder cut off)
    // must not pass what it never heard: 3 s of stereo, decoded as about 1 s.
    const auto wav = scratch_ / "three seconds.wav";
    // At 0.25 nothing clips, so the clip figures alone would pass. Only the comparison of lengths
    // can make this search fail.
    test::write_wav(wav, std::vector<float>(3 * 44100 * 2, 0.25f), 2, 44100);
    // 44100 frames x 2 channels x 4 bytes is one second of float samples; the 80 bytes more leave
    // room for the file's header.
    test::ScopedEnv cut("FAKE_DECODE_BYTES", std::to_string(44100 * 2 * 4 + 80));
    try {
        search(wav, 0.1);
        ADD_FAILURE() << "a cut-short decode passed";
    } catch (const RunError& e) {
        EXPECT_THAT(e.what(), HasSubstr("the decode holds 1.0 s of the source's 3.0 s"));
    }
    EXPECT_TRUE(work_folders_gone());
}

TEST(WorkSpace, ASearchThatCannotFitSaysSoAndHow) {
    // Two hours of 48 kHz stereo: a float work file of 2.76 GB and a decode of 2.54 GB
    // at 44.1 kHz exist at once, with the encode.
    const SourceAudio master{"/masters/Long Set.wav", 2 * 3600 * 48000, 2, 48000};
    const std::uintmax_t need = work_space_needed(master);
    // The two files alone come to 5,304,960,000 bytes. The need must exceed that, to leave room
    // for the encode, yet stay below 6 GB so that it does not turn away runs that would fit.
    EXPECT_GT(need, 2'764'800'000u + 2'540'160'000u);
    EXPECT_LT(need, 6'000'000'000u);

    const auto here = std::filesystem::temp_directory_path();
    const auto free = std::filesystem::space(here).available;
    // Other programs may fill the disk while the test runs, so only half of the free space is
    // asked for. The refusal below asks for a terabyte more than is free for the same reason.
    EXPECT_NO_THROW(check_work_space(here, free / 2, master));
    try {
        check_work_space(here, free + 1'000'000'000'000u, master);
        ADD_FAILURE() << "accepted more than is free";
    } catch (const RunError& e) {
        EXPECT_THAT(e.what(), HasSubstr("the temporary folder " + here.string() + " has "));
        EXPECT_THAT(e.what(), HasSubstr("too little for the work files of Long Set.wav"));
        EXPECT_THAT(e.what(), HasSubstr("set TMPDIR to a folder with more space"));
    }
}

// Each refusal has to name the file first, state the reason on one line and come before any tool
// is run.
TEST_F(SafeGainTest, SourcesTheChainCannotTakeAreRefusedBeforeAnyEncode) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> samples;
        int channels;
        int rate;
        std::string says;
    };
    const Case cases[] = {
        {"NaN", {0.1f, nan, 0.2f, 0.0f}, 1, 44100, "holds non-finite samples (NaN or Inf)"},
        {"infinity", {0.1f, -inf, 0.2f, 0.0f}, 2, 44100, "holds non-finite samples (NaN or Inf)"},
        {"1 Hz", std::vector<float>(64, 0.1f), 1, 1, "a sample rate of 1 Hz; "},
        {"2 GHz", std::vector<float>(64, 0.1f), 1, 2'000'000'000, "a sample rate of 2000000000 Hz"},
        {"10 channels", std::vector<float>(100, 0.1f), 10, 44100, "10 channels; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto wav = scratch_ / "odd.wav";
        test::write_wav(wav, c.samples, c.channels, c.rate);
        try {
            search(wav, 0.1);
            ADD_FAILURE() << "accepted";
        } catch (const RunError& e) {
            // rfind with position 0 can match only at the start, so this checks that the message
            // begins with the path.
            EXPECT_EQ(std::string(e.what()).rfind(wav.string() + ": ", 0), 0u) << e.what();
            EXPECT_THAT(e.what(), HasSubstr(c.says));
            EXPECT_THAT(e.what(), ::testing::Not(HasSubstr("\n")));
        }
        // The log is shared by the cases, so this covers every case so far and not just the
        // current one.
        EXPECT_TRUE(calls().empty());
    }
}

TEST_F(SafeGainTest, AGainThatWouldSilenceTheFileIsAnError) {
    // At 0 dB the 1.5 peak fails, and the next gain is a whole step down. For either step the
    // factor 10^(-step/20) underflows to zero even in double precision. An all-zero signal would
    // meet every threshold, so it must be an error and not an answer.
    for (const double step : {1e308, 1e5}) {
        try {
            search(impulse_file(1.5f), step);
            ADD_FAILURE() << "a gain was returned for step " << step;
        } catch (const GainWouldSilence& e) {
            EXPECT_THAT(e.what(), HasSubstr("would silence the file"));
        }
        EXPECT_TRUE(work_folders_gone());
    }
}

TEST_F(SafeGainTest, LargeStepsEndAlikeWhateverThePipelines) {
    // A step of 500 dB reaches -500 dB, still audible in floats, then -1000 dB, silence.
    struct Case {
        float peak;
        double step;
        std::optional<double> gain;  // nothing: "would silence"
    };
    const Case cases[] = {{1.5f, 1000.0, std::nullopt}, {1.5f, 500.0, -500.0}, {0.5f, 1000.0, 0.0}};
    for (const Case& c : cases) {
        const auto wav = impulse_file(c.peak);
        SCOPED_TRACE(testing::Message() << "step " << c.step);
        expect_alike_at_any_pipelines(wav, c.step, c.gain,
                                      "a gain of -1000 dB would silence the file (step too large)");
    }
}

// Several codecs: at each gain the codec that failed the gain before is encoded first,
// alone, and no other codec is encoded once it fails; a gain passes only with every
// codec measured. opus's decode peaks 1.5 times the others', so aac leads until it
// passes at -2 dB, where opus fails and leads from then on, alone until -5.5 dB, where
// every codec passes. The same answer and codecs measured whatever the pipelines.
TEST_F(SafeGainTest, JointCodecsEncodeTheLeadFirstAndStopAtItsFailure) {
    test::ScopedEnv louder("FAKE_DECODE_LOUDER", "-opus.wav 1.5");
    const auto wav = impulse_file(1.2f);
    std::map<int, std::vector<std::string>> expected;
    for (int k = 0; k <= 11; ++k) {
        if (k < 4)
            expected[k] = {"aac"};
        else if (k == 4 || k == 11)
            expected[k] = {"aac", "mp3", "opus"};
        else
            expected[k] = {"opus"};
    }
    for (const std::size_t jobs : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << jobs << " pipeline(s)");
        std::filesystem::remove(scratch_ / "calls.log");
        std::mutex mutex;
        std::map<int, std::vector<std::string>> measured;
        const IterationObserver observe = [&](std::size_t, int k, double) {
            IterationHooks h;
            h.codec_metrics = [&, k](const std::vector<CodecMetrics>& by_codec) {
                const std::lock_guard lock(mutex);
                for (const CodecMetrics& c : by_codec)
                    measured[k].push_back(c.codec);
            };
            return h;
        };
        SearchPlan plan{
            {wav},
            SearchSpec{.step = 0.5},
            EncodeChain{EncoderChoice{ENCODER_LIBFDK, FAKE}, FAKE, {CODEC_AAC, "mp3", "opus"}},
            jobs,
            SearchMode::linear,
            observe,
            0};
        std::optional<double> found;
        int encodes = 0;
        SearchHooks hooks;
        hooks.found = [&](std::size_t, double g, int n) {
            found = g;
            encodes = n;
        };
        RunContext ctx{events_, cancel_};
        search_gains(plan, hooks, ctx);
        EXPECT_EQ(found, -5.5);
        EXPECT_EQ(encodes, 12);  // gains measured
        EXPECT_EQ(measured, expected);
        const auto lines = calls();
        const auto encodes_made =
            std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("encode "); });
        // One pipeline encodes just what decides; more measure the lead's next gains ahead.
        if (jobs == 1) {
            EXPECT_EQ(encodes_made, 4 + 3 + 6 + 3);
        } else {
            EXPECT_GE(encodes_made, 4 + 3 + 6 + 3);
        }
        EXPECT_TRUE(work_folders_gone());
    }
}

// Each codec's own search, asked for beside the joint one, finds what a search of that
// codec alone finds, in either search mode and at any pipeline count: aac and mp3 decode
// alike and pass at -2 dB, opus's decode peaks 1.5 times higher and passes at -5.5 dB.
// It takes what the joint search measured: with one pipeline it encodes only mp3's and
// opus's gains above -2 dB, which the joint search (led by aac there) never encoded.
TEST_F(SafeGainTest, EachCodecsOwnGainIsItsSearchAlone) {
    test::ScopedEnv louder("FAKE_DECODE_LOUDER", "-opus.wav 1.5");
    const auto wav = impulse_file(1.2f);
    const std::vector<std::string> codecs = {CODEC_AAC, "mp3", "opus"};
    const auto plan_of = [&](std::vector<std::string> chain, std::size_t jobs, SearchMode mode) {
        return SearchPlan{{wav},
                          SearchSpec{.step = 0.5},
                          EncodeChain{EncoderChoice{ENCODER_LIBFDK, FAKE}, FAKE, std::move(chain)},
                          jobs,
                          mode,
                          {}};
    };
    for (const SearchMode mode : {SearchMode::linear, SearchMode::fast}) {
        std::vector<std::optional<double>> alone;
        for (const std::string& codec : codecs) {
            std::optional<double> found;
            SearchHooks hooks;
            hooks.found = [&](std::size_t, double g, int) { found = g; };
            RunContext ctx{events_, cancel_};
            search_gains(plan_of({codec}, 1, mode), hooks, ctx);
            alone.push_back(found);
        }
        ASSERT_EQ(alone, (std::vector<std::optional<double>>{-2.0, -2.0, -5.5}));
        for (const std::size_t jobs : {1u, 4u}) {
            SCOPED_TRACE(testing::Message()
                         << search_mode_name(mode) << ", " << jobs << " pipeline(s)");
            std::filesystem::remove(scratch_ / "calls.log");
            SearchPlan plan = plan_of(codecs, jobs, mode);
            plan.each_codec = true;
            std::optional<double> found;
            std::vector<std::optional<double>> own;
            SearchHooks hooks;
            hooks.found = [&](std::size_t, double g, int) { found = g; };
            hooks.codec_gains = [&](std::size_t, const std::vector<std::optional<double>>& g) {
                EXPECT_FALSE(found);  // before the file's gain
                own = g;
            };
            RunContext ctx{events_, cancel_};
            search_gains(plan, hooks, ctx);
            EXPECT_EQ(found, -5.5);
            EXPECT_EQ(own, alone);
            const auto lines = calls();
            const auto encodes =
                std::count_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.starts_with("encode "); });
            if (mode == SearchMode::linear && jobs == 1) {
                EXPECT_EQ(encodes, 16 + 4 + 4);
            }
            EXPECT_TRUE(work_folders_gone());
        }
    }
}

// A gain whose copy, in the source's own encoding, would hold nothing of the source is
// the "would silence" error, whatever the pipelines and the search: a 24-bit copy at
// -500 dB is silence, a float one is not; 16-bit full scale survives -90 dB, not -100.
TEST_F(SafeGainTest, AGainThatSilencesTheCopyIsAnError) {
    struct Case {
        int format;
        double step;
        std::optional<double> gain;  // nothing: "would silence" at -step
    };
    const Case cases[] = {
        {SF_FORMAT_PCM_24, 500.0, std::nullopt}, {SF_FORMAT_FLOAT, 500.0, -500.0},
        {SF_FORMAT_PCM_16, 90.0, -90.0},         {SF_FORMAT_PCM_16, 100.0, std::nullopt},
        {SF_FORMAT_PCM_24, 100.0, -100.0},
    };
    // Full scale at a quarter of the rate, sampled 45 degrees off its peaks: every sample
    // at full scale, the waveform between them 3 dB above, so 0 dB fails.
    const auto wav = scratch_ / "-quarter rate 100% \"ä\".wav";
    for (const Case& c : cases) {
        test::write_wav(
            wav,
            test::generate(4410, 1, [](std::size_t i, int) { return i % 4 < 2 ? 1.0f : -1.0f; }), 1,
            44100, SF_FORMAT_WAV | c.format);
        SCOPED_TRACE(testing::Message() << "format " << c.format << ", step " << c.step);
        expect_alike_at_any_pipelines(
            wav, c.step, c.gain,
            fmt::format("a gain of {:g} dB would silence the file (step too large)", -c.step));
    }
}

// With two pipelines the fast search measures its prediction and the point above it at
// once: each decode of the pair waits, up to a limit, for the other encode to have begun.
TEST_F(SafeGainTest, FastSearchMeasuresThePredictionAndItsNeighbourAtOnce) {
    const auto wav = impulse_file(1.5f);  // +3.52 dB: -4.0 dB passes, -3.5 dB does not
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> begun;
    bool pair_together = true;
    SearchPlan plan;
    plan.files = {wav};
    plan.search_spec = SearchSpec{.step = 0.5};
    plan.chain = EncodeChain{EncoderChoice{ENCODER_LIBFDK, FAKE}, FAKE};
    plan.jobs = 2;
    plan.mode = SearchMode::fast;
    plan.observe = [&](std::size_t, int k, double) {
        {
            const std::lock_guard lock(mutex);
            begun.push_back(k);
        }
        changed.notify_all();
        IterationHooks hooks;
        if (k != 0) {
            hooks.inspect_decoded = [&](const std::filesystem::path&) {
                std::unique_lock lock(mutex);
                const bool both = changed.wait_for(lock, std::chrono::seconds(10), [&] {
                    return std::count(begun.begin(), begun.end(), 8) == 1 &&
                           std::count(begun.begin(), begun.end(), 7) == 1;
                });
                if (!both) pair_together = false;
            };
        }
        return hooks;
    };
    std::optional<double> found;
    SearchHooks hooks;
    hooks.found = [&](std::size_t, double g, int) { found = g; };
    search_gains(plan, hooks, RunContext{events_, cancel_});
    EXPECT_EQ(found, -4.0);
    // A pipeline that comes free may start a further point on speculation (and measure it
    // before the slower of the pair ends); these three come first, in this order.
    ASSERT_GE(begun.size(), 3u);
    EXPECT_THAT(std::vector<int>(begun.begin(), begun.begin() + 3), ElementsAre(0, 8, 7));
    EXPECT_TRUE(pair_together) << "the prediction and its neighbour ran one after the other";
    EXPECT_TRUE(work_folders_gone());
}

// With four pipelines, once 0 dB is in, the fast search measures at once the prediction
// (-4 dB), the point above it (-3.5 dB) and the point either of them would call for next
// if it went the other way (-3 dB, -4.5 dB); each decode of the four waits, up to a limit,
// for all four to have begun. What it reports is what one pipeline measures: 0, -4 and
// -3.5 dB, in that order, and the two it did not need are ended.
TEST_F(SafeGainTest, FastSearchMeasuresItsNextRoundsAtOnce) {
    const auto wav = impulse_file(1.5f);  // +3.52 dB: -4.0 dB passes, -3.5 dB does not
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> begun;
    bool together = true;
    const std::vector<int> first_two_rounds = {0, 8, 7, 6, 9};
    auto all_begun = [&] {
        return begun.size() >= first_two_rounds.size() &&
               std::is_permutation(begun.begin(), begun.begin() + 5, first_two_rounds.begin());
    };
    SearchPlan plan;
    plan.files = {wav};
    plan.search_spec = SearchSpec{.step = 0.5};
    plan.chain = EncodeChain{EncoderChoice{ENCODER_LIBFDK, FAKE}, FAKE};
    plan.jobs = 4;
    plan.mode = SearchMode::fast;
    plan.observe = [&](std::size_t, int k, double) {
        {
            const std::lock_guard lock(mutex);
            begun.push_back(k);
        }
        changed.notify_all();
        IterationHooks hooks;
        if (k != 0) {
            hooks.inspect_decoded = [&](const std::filesystem::path&) {
                std::unique_lock lock(mutex);
                if (!changed.wait_for(lock, std::chrono::seconds(10), all_begun)) together = false;
            };
        }
        return hooks;
    };
    std::optional<double> found;
    int measurements = 0;
    SearchHooks hooks;
    hooks.found = [&](std::size_t, double g, int n) {
        found = g;
        measurements = n;
    };
    search_gains(plan, hooks, RunContext{events_, cancel_});
    EXPECT_EQ(found, -4.0);
    EXPECT_EQ(measurements, 3);
    // A pipeline that comes free may start a further point (and measure it before the
    // slower of the four ends); these five come first, in this order.
    ASSERT_GE(begun.size(), first_two_rounds.size());
    EXPECT_EQ(std::vector<int>(begun.begin(), begun.begin() + 5), first_two_rounds);
    EXPECT_TRUE(together) << "the four points of the second round did not run at once";
    EXPECT_THAT(events_.iterations,
                ElementsAre(std::pair{0, 0.0}, std::pair{8, -4.0}, std::pair{7, -3.5}));
    EXPECT_TRUE(work_folders_gone());
}

// A source of some length is looked at on a spare pipeline while its 0 dB encode runs:
// its true peak (+3.52 dB) guesses the first decode's peak, and the points that guess
// calls for are started before the 0 dB result comes; the 0 dB decode waits, up to a
// limit, for the two the search will need (-4 dB passes, -3.5 dB does not) to have begun.
// What is reported is what one pipeline measures, which never looks.
TEST_F(SafeGainTest, FastSearchGuessesFromTheSourceWhileItsFirstEncodeRuns) {
    const auto wav = scratch_ / "long impulse \"-%\xC3\xA9\".wav";
    test::write_wav(
        wav,
        test::generate(12 * 44100, 1, [](std::size_t i, int) { return i == 300000 ? 1.5f : 0.0f; }),
        1, 44100);
    for (const std::size_t jobs : {1u, 4u}) {
        SCOPED_TRACE(testing::Message() << jobs << " pipeline(s)");
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<int> begun;
        bool guessed_first = true;
        auto needed_begun = [&] {
            return std::count(begun.begin(), begun.end(), 8) == 1 &&
                   std::count(begun.begin(), begun.end(), 7) == 1;
        };
        SearchPlan plan;
        plan.files = {wav};
        plan.search_spec = SearchSpec{.step = 0.5};
        plan.chain = EncodeChain{EncoderChoice{ENCODER_LIBFDK, FAKE}, FAKE};
        plan.jobs = jobs;
        plan.mode = SearchMode::fast;
        plan.observe = [&](std::size_t, int k, double) {
            {
                const std::lock_guard lock(mutex);
                begun.push_back(k);
            }
            changed.notify_all();
            IterationHooks hooks;
            if (k == 0 && jobs > 1) {
                hooks.inspect_decoded = [&](const std::filesystem::path&) {
                    std::unique_lock lock(mutex);
                    if (!changed.wait_for(lock, std::chrono::seconds(10), needed_begun))
                        guessed_first = false;
                };
            }
            return hooks;
        };
        std::optional<double> found;
        int measurements = 0;
        SearchHooks hooks;
        hooks.found = [&](std::size_t, double g, int n) {
            found = g;
            measurements = n;
        };
        events_.iterations.clear();
        search_gains(plan, hooks, RunContext{events_, cancel_});
        EXPECT_EQ(found, -4.0);
        EXPECT_EQ(measurements, 3);
        ASSERT_FALSE(begun.empty());
        EXPECT_EQ(begun.front(), 0);
        if (jobs == 1) {
            EXPECT_THAT(begun, ElementsAre(0, 8, 7));
        }
        EXPECT_TRUE(guessed_first) << "the points the source's peak calls for waited for 0 dB";
        EXPECT_THAT(events_.iterations,
                    ElementsAre(std::pair{0, 0.0}, std::pair{8, -4.0}, std::pair{7, -3.5}));
        EXPECT_TRUE(work_folders_gone());
    }
}

// The first iteration's look at the source (the hooks' meters) goes on beside its encode:
// the hook holds the last block until the encoder has been called, which it could not be
// if the work file waited for the hook; still the hook sees every block, in order, before
// the iteration returns.
TEST_F(SafeGainTest, TheLookAtTheSourceGoesOnBesideTheEncode) {
    const auto wav = scratch_ / "-first look 100%.wav";
    const std::size_t frames = 20 * 65536 + 123;
    auto ramp = [](std::size_t i) { return static_cast<float>(i % 1000) / 1000.0f; };
    test::write_wav(wav, test::generate(frames, 2, [&](std::size_t i, int) { return ramp(i); }), 2,
                    44100);
    const SourceAudio source = open_source(wav);
    std::size_t seen = 0;
    bool in_order = true;
    bool encoded_meanwhile = false;
    IterationHooks hooks;
    hooks.inspect_source = [&](const SourceAudio&, std::span<const float> block) {
        for (std::size_t j = 0; j < block.size(); j += 2)
            in_order &= block[j] == ramp(seen + j / 2);
        seen += block.size() / 2;
        if (seen < frames) return;
        for (int tries = 0; tries < 1000 && !encoded_meanwhile; ++tries) {
            const auto lines = calls();
            encoded_meanwhile = std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
                return l.starts_with("encode");
            });
            if (!encoded_meanwhile) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    const ClipMetrics m = encode_decode_measure(
        source, 0.0, 0, EncodeChain{EncoderChoice{ENCODER_LIBFDK, FAKE}, FAKE}, nullptr, 0.0,
        hooks);
    EXPECT_TRUE(encoded_meanwhile) << "the encode waited for the look at the source";
    EXPECT_EQ(seen, frames);
    EXPECT_TRUE(in_order);
    EXPECT_NEAR(m.sp_max_db, 20.0 * std::log10(0.999), 1e-4);  // the ramp's top, as written
    EXPECT_TRUE(work_folders_gone());
}

TEST_F(SafeGainTest, WorksInATemporaryFolderWithANonAsciiName) {
    // The UTF-8 bytes are written as escapes. A hex escape takes in every hex digit that follows
    // it, so a letter from a to f directly after one would change the name.
    const auto tmp = scratch_ / "T\xC3\xA9mp \xE6\x9D\xB1\xE4\xBA\xAC";  // "Témp 東京"
    std::filesystem::create_directory(tmp);
    // Replaces the fixture's TMPDIR for the rest of the test, which is why the new folder is
    // checked directly at the end.
    test::ScopedEnv env("TMPDIR", tmp.string());
    EXPECT_EQ(search(impulse_file(1.5f), 1.0), -4.0);
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(SafeGainTest, FoldersOfKilledRunsAreRemovedAndOthersKept) {
    const pid_t gone = test::ended_process();
    const std::string dead = test::scratch_prefix_of(scratch_prefix(), gone);
    const auto stale = work_tmp_ / (dead + "Ab12Cd");
    const auto live = work_tmp_ / (test::scratch_prefix_of(scratch_prefix(), getppid()) + "Ab12Cd");
    const auto other = work_tmp_ / "vandrel-test-keep";
    for (const auto& d : {stale, live, other})
        std::filesystem::create_directories(d / "in.wav.d");
    // Look-alikes of a dead run's folder that the program never makes: a user's plain
    // file, a folder with more to its name, and a link to a folder of the user's.
    const auto plain_file = work_tmp_ / (dead + "Xy34Zw");
    const auto longer = work_tmp_ / (dead + "Ab12Cd.old");
    const auto link = work_tmp_ / (dead + "Lk56Mn");
    const auto linked = work_tmp_ / "the user's folder";
    std::ofstream(plain_file) << "a user's notes";
    std::filesystem::create_directories(longer / "in.wav.d");
    std::filesystem::create_directories(linked / "kept.txt.d");
    std::filesystem::create_directory_symlink(linked, link);

    remove_stale_work_folders();
    EXPECT_FALSE(std::filesystem::exists(stale));
    for (const auto& kept : {live, other, plain_file, longer, link, linked / "kept.txt.d"})
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
}

// A stereo sine whose samples peak at -0.46 dBFS (its oversampled peak barely higher),
// passed through unchanged: clean at 0 dB against full scale, while a -1 dB ceiling
// needs the first step that brings -0.46 to -1 or below: -0.6 dB, not -0.5 dB (-0.96).
// The same answer one gain at a time and in the parallel searches.
TEST_F(SafeGainTest, CeilingBelowFullScaleNeedsAttenuation) {
    const auto wav = scratch_ / "sine.wav";
    const double amplitude = std::pow(10.0, -0.46 / 20.0);
    test::write_wav(
        wav,
        test::generate(
            22050, 2,
            [&](std::size_t i, int ch) {
                // 441 Hz at 44100 Hz is 100 samples per period, so sample 25 of the first channel
                // falls on the crest and its sample peak is the full amplitude. The channel number
                // shifts the second channel by one radian.
                return static_cast<float>(
                    amplitude *
                    std::sin(2.0 * M_PI * 441.0 * static_cast<double>(i) / 44100.0 + ch));
            }),
        2, 44100);
    struct Case {
        double ceiling_db;
        double gain;
    };
    for (const Case c : {Case{0.0, 0.0}, Case{-1.0, -0.6}}) {
        RunContext ctx{events_, cancel_};
        int measured = 0;
        const SearchSpec search_spec{.step = 0.1, .ceiling_db = c.ceiling_db};
        const auto alone = find_safe_gain(wav, search_spec, EncoderChoice{ENCODER_LIBFDK, FAKE},
                                          FAKE, 0, ctx, &measured);
        ASSERT_TRUE(alone.has_value());
        EXPECT_NEAR(*alone, c.gain, 1e-9) << c.ceiling_db;
        // The count includes the measurement at 0 dB: 1 for the first case, and 6 steps + 1 = 7
        // for the second. Rounding is needed because 0.6 / 0.1 comes out just below 6 in binary,
        // and a plain cast would give 5.
        EXPECT_EQ(measured, static_cast<int>(std::lround(-c.gain / 0.1)) + 1) << c.ceiling_db;
        // Only the gain is compared for these modes, not the number of measurements, since
        // parallel searches need not try the same gains.
        for (const SearchMode mode : {SearchMode::linear, SearchMode::fast}) {
            SearchPlan plan;
            plan.files = {wav};
            plan.search_spec = search_spec;
            plan.chain = EncodeChain{EncoderChoice{ENCODER_LIBFDK, FAKE}, FAKE};
            plan.jobs = 2;
            plan.mode = mode;
            // Declared inside the loop, so an answer from the previous mode cannot hide a search
            // that never reports one.
            std::optional<double> found;
            SearchHooks hooks;
            hooks.found = [&](std::size_t, double g, int) { found = g; };
            search_gains(plan, hooks, ctx);
            ASSERT_TRUE(found.has_value()) << search_mode_name(mode);
            EXPECT_NEAR(*found, c.gain, 1e-9) << c.ceiling_db << " " << search_mode_name(mode);
        }
    }
    EXPECT_TRUE(work_folders_gone());
}

}  // namespace
}  // namespace vandrel
