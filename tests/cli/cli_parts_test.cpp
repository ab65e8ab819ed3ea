// The pieces of vandrel-cli's reports and progress line, on their own.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "cli/commands.h"
#include "cli/progress_line.h"
#include "cli/report.h"
#include "engine/clip_metrics.h"
#include "host/text.h"
#include "report/table_format.h"
#include "support/scratch.h"
#include "toolchain/discovery.h"
#include "toolchain/tool_version.h"

namespace vandrel::cli {
namespace {

std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

TEST(ProgressLineTest, FitsTheTerminalWithoutSplittingCharacters) {
    struct Case {
        std::string line;
        int columns;
        std::string fitted;
    };
    const Case cases[] = {
        {"short", 80, "short"},
        {"abcdefghij", 11, "abcdefghij"},  // exactly columns - 1: kept whole
        {"abcdefghijk", 11, "abcdefghi…"},
        {"Sång – Ölfläsk", 8, "Sång –…"},
        {"ab", 1, "…"},
    };
    for (const Case& c : cases) {
        const std::string fitted = fit_to_width(c.line, c.columns);
        EXPECT_EQ(fitted, c.fitted) << c.line << " in " << c.columns;
        EXPECT_LE(characters(fitted), static_cast<std::size_t>(std::max(1, c.columns - 1)));
    }
}

TEST(ProgressLineTest, ClockText) {
    EXPECT_EQ(clock_text(0.0), "0:00");
    EXPECT_EQ(clock_text(7.4), "0:07");
    EXPECT_EQ(clock_text(754.0), "12:34");
    EXPECT_EQ(clock_text(3723.0), "1:02:03");
    EXPECT_EQ(clock_text(-5.0), "0:00");
}

// The time left as both front ends show it: never "0:00" while work remains.
TEST(ProgressLineTest, TimeLeftReadsAtLeastASecondUntilTheWorkIsDone) {
    struct Case {
        double fraction, elapsed;
        const char* shown;  // nullptr: no estimate yet
    };
    for (const Case c :
         {Case{0.0, 5.0, nullptr}, Case{0.5, 10.0, "0:10"}, Case{0.999, 10.0, "0:01"},
          Case{0.99999, 600.0, "0:01"}, Case{1.0, 10.0, "0:00"}}) {
        SCOPED_TRACE(c.fraction);
        const auto left = seconds_left_at(c.fraction, c.elapsed);
        ASSERT_EQ(left.has_value(), c.shown != nullptr);
        if (left) {
            EXPECT_EQ(clock_text(*left), c.shown);
        }
    }
}

ClipMetrics clipping_at(double isp_peak_db) {
    ClipMetrics m;
    m.isp_max_db = isp_peak_db;
    m.isp_per_min = 10.0;
    return m;
}

// Two files, steps of 0.5 dB: the first measures 2 dB over the ceiling, so about four
// more encodes are expected; the second, not started, is expected to cost as much.
TEST(ProgressLineTest, EstimateMovesWithEveryEncode) {
    RunEstimate estimate(2, SearchSpec{.step = 0.5}, false, false, false);
    EXPECT_EQ(estimate.fraction(), 0.0);
    EXPECT_FALSE(estimate.seconds_left(3.0));

    estimate.iteration(0, 0, clipping_at(2.0), false);
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.0 / (1 + 4 + 5));
    EXPECT_DOUBLE_EQ(*estimate.seconds_left(2.0), 2.0 * 9);

    double before = estimate.fraction();
    int k = 1;
    for (const double peak : {1.5, 1.0, 0.5}) {
        estimate.iteration(0, k++, clipping_at(peak), false);
        EXPECT_GT(estimate.fraction(), before) << peak;
        before = estimate.fraction();
    }
    estimate.iteration(0, k, clipping_at(0.0), true);
    estimate.search_over(0);
    // File 0 took 5 encodes, so file 1 is expected to take 5 too.
    EXPECT_DOUBLE_EQ(estimate.fraction(), 0.5);
    estimate.iteration(1, 0, clipping_at(-1.0), true);
    estimate.search_over(1);
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.0);
    EXPECT_DOUBLE_EQ(*estimate.seconds_left(6.0), 0.0);
}

// A long first encode moves the line and gives an estimate before it ends; the share
// becomes a whole encode when it is measured, and work ended past an answer is dropped.
TEST(ProgressLineTest, EncodesUnderWayCountByTheirShare) {
    RunEstimate estimate(2, SearchSpec{.step = 0.5}, false, false, false);
    // Nothing measured yet: two files of the guessed number of encodes each.
    const double expected = 2 * RunEstimate::ENCODES_PER_FILE_GUESS;
    estimate.partial(0, 0, 0.5);
    EXPECT_DOUBLE_EQ(estimate.fraction(), 0.5 / expected);
    EXPECT_DOUBLE_EQ(*estimate.seconds_left(10.0), 10.0 / 0.5 * (expected - 0.5));
    estimate.partial(0, 1, 0.25);  // a speculative next step alongside
    EXPECT_DOUBLE_EQ(estimate.fraction(), 0.75 / expected);
    estimate.iteration(0, 0, clipping_at(-1.0), true);
    estimate.search_over(0);
    // The speculation was ended: nothing of it is left to do, and the time it took is
    // gone all the same. File 1 is expected to take one encode, as file 0 did.
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.25 / (1.25 + 1));
}

// Many pipelines: gains run ahead of a search on speculation. Only as many encodes under
// way count as the file still needs, and an open search always needs one more, so the
// bar cannot reach its end while a search is open.
TEST(ProgressLineTest, SpeculationCountsOnlyWhatTheSearchNeeds) {
    // One step over the ceiling: one more encode expected, eight running ahead on nine
    // pipelines. The work left is that one encode, whole and on its own; the others
    // count only for the time they take beside it.
    RunEstimate linear(1, SearchSpec{.step = 0.5}, false, false, false, 9);
    linear.iteration(0, 0, clipping_at(0.5), false);
    for (int k = 1; k <= 8; ++k)
        linear.partial(0, k, 0.9);
    EXPECT_DOUBLE_EQ(linear.inputs().remaining, 1.0);
    EXPECT_LT(linear.fraction(), 0.7);
    EXPECT_GT(*linear.seconds_left(19.0), 19.0 / 2);

    // A fast search that has measured a passing gain is not over: it looks further.
    RunEstimate fast(1, SearchSpec{.step = 0.5}, true, false, false);
    fast.iteration(0, 4, clipping_at(-1.0), true);
    fast.partial(0, 2, 0.99);
    fast.partial(0, 3, 0.99);
    EXPECT_LT(fast.fraction(), 0.999);
    EXPECT_GT(*fast.seconds_left(10.0), 0.0);
    fast.search_over(0);
    EXPECT_DOUBLE_EQ(fast.fraction(), 1.0);
}

// Two pipelines, two files of which the second is twice as long: both begin at once, the
// first ends after one encode of a second, and the second file's encodes run alone after
// it. The bar counts time, not encodes: each encode by the pipelines busy beside it over
// its time (the second file's first encode: two for one second, one for the next).
TEST(ProgressLineTest, WorkCountsByTheLanesItKeptBusyAndByLength) {
    RunEstimate estimate(2, SearchSpec{.step = 0.5}, false, false, false, 2);
    estimate.weigh(0, 60.0);
    estimate.weigh(1, 120.0);
    estimate.at(0.0);
    estimate.partial(0, 0, 0.1);
    estimate.partial(1, 0, 0.1);
    estimate.at(1.0);
    estimate.partial(1, 0, 0.5);
    estimate.iteration(0, 0, clipping_at(-1.0), true);
    estimate.search_over(0);
    estimate.at(2.0);
    estimate.partial(1, 0, 0.99);
    // One step over the ceiling: one more encode of file 1, alone.
    estimate.iteration(1, 0, clipping_at(0.5), false);
    const double w0 = 2.0 / 3.0, w1 = 4.0 / 3.0;
    const double done = w0 / 2 + w1 / 1.5;
    EXPECT_DOUBLE_EQ(estimate.fraction(), done / (done + w1));
    EXPECT_DOUBLE_EQ(*estimate.seconds_left(2.0), 2.0 / done * w1);
    estimate.iteration(1, 1, clipping_at(0.0), true);
    estimate.search_over(1);
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.0);
}

TEST(ProgressLineTest, NamesEveryFileUnderWay) {
    const std::vector<std::filesystem::path> files = {
        "/m/a b.wav", vandrel::path_from_utf8("/m/-%\xC3\x84rger.wav"), "/m/it's.wav"};
    struct Step {
        std::size_t file;
        FileStage stage;
        std::string line;
    };
    const Step steps[] = {
        {0, FileStage::analysing, ""},  // one file: the engine's own text stays
        {1, FileStage::analysing, "2 running: a b.wav, -%\xC3\x84rger.wav"},
        {2, FileStage::analysing, "3 running: a b.wav, -%\xC3\x84rger.wav, it's.wav"},
        {0, FileStage::analysed, "2 running: -%\xC3\x84rger.wav, it's.wav"},
        {0, FileStage::verifying, "3 running: -%\xC3\x84rger.wav, it's.wav, a b.wav"},
        {1, FileStage::failed, "2 running: it's.wav, a b.wav"},
        {2, FileStage::verified, ""},
        {0, FileStage::verify_failed, ""},
    };
    FilesUnderWay under_way;
    for (const Step& s : steps) {
        under_way.stage(s.file, s.stage);
        EXPECT_EQ(under_way.text(files), s.line) << s.file << " " << stage_text(s.stage, false);
    }
}

TEST(ProgressLineTest, EstimateCountsWritesAndVerificationAndCapsTheFastSearch) {
    const double w = RunEstimate::WRITE_COST;
    RunEstimate estimate(1, SearchSpec{.step = 0.1, .ceiling_db = -1.0}, true, true, true);
    estimate.iteration(0, 0, clipping_at(3.0), false);  // 40 steps away, but a fast search
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.0 / (1 + 3 + w + 1));
    estimate.search_over(0);
    // The write and the verification are still to come.
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.0 / (1 + w + 1));
    estimate.written();
    EXPECT_DOUBLE_EQ(estimate.fraction(), (1 + w) / (1 + w + 1));
    estimate.check_partial({{0, 0, 0.5}});  // the verification's encode under way moves it too
    EXPECT_DOUBLE_EQ(estimate.fraction(), (1.5 + w) / (1 + w + 1));
    EXPECT_DOUBLE_EQ(*seconds_left_at(estimate.fraction(), 10.0),
                     10.0 * (1 - estimate.fraction()) / estimate.fraction());
    estimate.verified(0);
    EXPECT_DOUBLE_EQ(estimate.fraction(), 1.0);
}

TEST(TableFormatTest, DelimitedRows) {
    struct Case {
        Format format;
        std::vector<std::string> fields;
        std::string row;
    };
    const Case cases[] = {
        {Format::csv, {"a.wav", "-3.1", ""}, "a.wav,-3.1,\r\n"},
        {Format::csv,
         {"a, b.wav", "say \"hi\"", "x\ny"},
         "\"a, b.wav\",\"say \"\"hi\"\"\",\"x\ny\"\r\n"},
        {Format::tsv, {"a\tb.wav", "x\ny", "1"}, "a b.wav\tx y\t1\n"},
        // Text a spreadsheet would run as a formula gets a leading '; numbers do not.
        {Format::csv,
         {"-=SUM(A1).wav", "@ mix.wav", "+x", "=1+1", "-0.75", "+1e-05", "-inf", "a=b"},
         "\"'-=SUM(A1).wav\",\"'@ mix.wav\",\"'+x\",\"'=1+1\",-0.75,+1e-05,-inf,a=b\r\n"},
        {Format::csv, {"=HYPERLINK(\"x\")"}, "\"'=HYPERLINK(\"\"x\"\")\"\r\n"},
        {Format::tsv, {"-=SUM(A1).wav", "-3.1", "@ mix.wav"}, "'-=SUM(A1).wav\t-3.1\t'@ mix.wav\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(delimited_row(c.fields, c.format), c.row);
    EXPECT_EQ(number_field(-3.1), "-3.1");
    EXPECT_EQ(number_field(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(ReportTest, GridValuesAreTheDecimalsTheyStandFor) {
    double gain = 0.0;
    for (int k = 0; k < 31; ++k)
        gain -= 0.1;
    ASSERT_NE(gain, -3.1);  // what repeated subtraction leaves
    EXPECT_EQ(grid_value(gain), -3.1);
    EXPECT_EQ(grid_value(-0.25 * 3), -0.75);
    EXPECT_EQ(fmt::format("{}", grid_value(-1e-12)), "0");  // no "-0"
    EXPECT_EQ(report_head()["schema"], 1);
}

TEST(ToolVersionTest, VersionLineOfEachTool) {
    EXPECT_EQ(version_from_output("ffmpeg",
                                  "\nffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024 the "
                                  "FFmpeg developers\nbuilt with gcc 12\n"),
              "ffmpeg version 5.1.6-0+deb12u1");
    EXPECT_EQ(version_from_output("qaac", "qaac 2.82\nCoreAudioToolbox 7.10.9.0\n"),
              "qaac 2.82, CoreAudioToolbox 7.10.9.0");
    EXPECT_EQ(version_from_output("ffmpeg", "  \n"), "");
}

// Without qaac the command line, which has no Setup button, says where qaac goes: beside
// the program, or where the program's folder needs administrator rights (under "Program
// Files"), into a folder of the user's own on the PATH.
TEST(EncoderMissingTest, TheCommandLineSaysWhereQaacGoes) {
    test::ScratchDir app("vandrel app \xC3\xA9 100% ");
    const std::string mine = command_line_encoder_missing(PLATFORM_WINDOWS, app.path());
    EXPECT_EQ(mine.find("click Setup"), std::string::npos) << mine;
    EXPECT_NE(mine.find(utf8_text((app.path() / "qaac").make_preferred())), std::string::npos)
        << mine;
    EXPECT_NE(mine.find("PATH"), std::string::npos) << mine;
    EXPECT_EQ(mine.find("administrator"), std::string::npos) << mine;
#if defined(_WIN32)
    const std::filesystem::path locked = "Z:\\sys";  // Wine's view of /sys
#else
    const std::filesystem::path locked = "/sys";  // refuses new files to root too
#endif
    if (std::filesystem::is_directory(locked)) {
        const std::string theirs = command_line_encoder_missing(PLATFORM_WINDOWS, locked);
        EXPECT_EQ(theirs.find("click Setup"), std::string::npos) << theirs;
        EXPECT_NE(theirs.find(utf8_text(locked) + " needs administrator rights"), std::string::npos)
            << theirs;
        EXPECT_NE(theirs.find("add that folder to the PATH"), std::string::npos) << theirs;
    }
    EXPECT_EQ(command_line_encoder_missing(PLATFORM_LINUX, app.path()),
              encoder_missing_message(PLATFORM_LINUX));
}

}  // namespace
}  // namespace vandrel::cli
