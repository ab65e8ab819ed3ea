#include "host/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/app_paths.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using ::testing::IsEmpty;

fs::path fresh_temp_dir() {
    std::random_device random;
    auto dir = fs::temp_directory_path() / ("vandrel-log-test-" + std::to_string(random()));
    fs::create_directories(dir);
    return dir;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A record line with its "HH:MM:SS.mmm " time stamp checked and cut off.
std::string without_stamp(const std::string& line) {
    static const std::regex stamp(R"(^\d{2}:\d{2}:\d{2}\.\d{3} )");
    EXPECT_TRUE(std::regex_search(line, stamp)) << line;
    return line.size() < 13 ? line : line.substr(13);
}

// The in-process logger is global: every test here shares one file, set up once, and
// reads only what it appended itself.
class LogFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = fresh_temp_dir();
        setup_logging_at(log_file());
        setup_logging_at(ignored_file());  // the logger already has its file
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static fs::path log_file() { return dir_ / "vandrel.log"; }
    static fs::path ignored_file() { return dir_ / "second.log"; }

    void SetUp() override {
        set_logging_enabled(true);
        mark_ = read_file(log_file()).size();
    }
    void TearDown() override { set_logging_enabled(true); }

    std::string new_text() const { return read_file(log_file()).substr(mark_); }
    std::vector<std::string> new_lines() const { return split_lines(new_text()); }

private:
    static inline fs::path dir_;
    std::size_t mark_ = 0;
};

struct LayoutCase {
    spdlog::level::level_enum level;
    const char* file;
    int line;
    const char* function;
    const char* expected;  // the line after its time stamp
};

TEST_F(LogFileTest, LaysOutLevelFileLineAndFunctionInPaddedColumns) {
    const LayoutCase cases[] = {
        {spdlog::level::debug, "/src/engine/safe_gain.cpp", 42, "find_safe_gain",
         "[DEBUG] safe_gain.cpp:42   find_safe_gain             | msg"},
        {spdlog::level::info, "safe_gain.cpp", 7, "run",
         "[INFO ] safe_gain.cpp:7    run                        | msg"},
        {spdlog::level::warn, "a/b/options.cpp", 1234, "validate_numbers",
         "[WARNING] options.cpp:1234 validate_numbers           | msg"},
        {spdlog::level::err, "batch.cpp", 300, "exactly_twenty_six_chars__",
         "[ERROR] batch.cpp:300  exactly_twenty_six_chars__ | msg"},
        {spdlog::level::info, "batch.cpp", 12345, "a_function_name_longer_than_twenty_six",
         "[INFO ] batch.cpp:12345 a_function_name_longer_than_twenty_six | msg"},
    };
    for (const auto& c : cases) {
        detail::write_record(c.level, spdlog::source_loc{c.file, c.line, c.function}, "msg");
    }
    const auto lines = new_lines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(without_stamp(lines[i]), cases[i].expected);
    }
    EXPECT_EQ(new_text().back(), '\n');
    EXPECT_EQ(new_text().find('\r'), std::string::npos);
}

struct Worker {
    int run_batch() {
        const int line = __LINE__ + 1;
        VANDREL_INFO("started %d file(s)", 3);
        return line;
    }
};

TEST_F(LogFileTest, RecordsTheCallersFileLineAndBareFunctionName) {
    const int line = Worker{}.run_batch();
    const auto lines = new_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(
        without_stamp(lines[0]),
        fmt::format("[INFO ] log_test.cpp:{:<4} run_batch                  | started 3 file(s)",
                    line));
}

int millis_of_day(const std::tm& t, long millis) {
    return static_cast<int>(((t.tm_hour * 60 + t.tm_min) * 60 + t.tm_sec) * 1000 + millis);
}

int local_millis_of_day(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    const auto since_epoch =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch());
    return millis_of_day(local, static_cast<long>(since_epoch.count() % 1000));
}

#ifndef _WIN32
// Puts the process into a zone 5:30 east of UTC, so a stamp in UTC shows.
class ZoneAwayFromUtc {
public:
    ZoneAwayFromUtc() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", "XYZ-5:30", 1);
        tzset();
    }
    ~ZoneAwayFromUtc() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};
#endif

TEST_F(LogFileTest, StampsTheLocalTimeOfDayWithMilliseconds) {
    int first = 0;
    int last = 0;
    {
#ifndef _WIN32
        const ZoneAwayFromUtc zone;
#endif
        const auto before = std::chrono::system_clock::now();
        VANDREL_INFO("tick");
        const auto after = std::chrono::system_clock::now();
        first = local_millis_of_day(before);
        last = local_millis_of_day(after);
    }
    if (last < first) GTEST_SKIP() << "the record straddled midnight";

    const auto lines = new_lines();
    ASSERT_EQ(lines.size(), 1u);
    std::tm stamp{};
    long millis = 0;
    char colon1 = 0, colon2 = 0, dot = 0;
    std::istringstream in(lines[0]);
    in >> stamp.tm_hour >> colon1 >> stamp.tm_min >> colon2 >> stamp.tm_sec >> dot >> millis;
    ASSERT_TRUE(in && colon1 == ':' && colon2 == ':' && dot == '.') << lines[0];
    EXPECT_GE(millis_of_day(stamp, millis), first) << lines[0];
    EXPECT_LE(millis_of_day(stamp, millis), last) << lines[0];
}

TEST_F(LogFileTest, PutsInPrintfArgumentsWithBoolsReadingTrueOrFalse) {
    VANDREL_DEBUG("album=%s dry=%s gain=%+.2f n=%d file=%s", true, false, -0.3, 12,
                  fs::path(u8"/music/Björk.wav"));
    const auto lines = new_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(
        lines[0],
        ::testing::EndsWith("| album=True dry=False gain=-0.30 n=12 file=/music/Bj\xc3\xb6rk.wav"));
}

struct ControlCase {
    const char* name;
    std::string file;      // put into the record as a path
    const char* expected;  // how the record's message ends
};

// A name can hold any character but "/" and NUL: a line break in it must not start a
// line that reads as a record of its own.
TEST_F(LogFileTest, ControlCharactersOfArgumentsStayOnTheRecordsLine) {
    const ControlCase cases[] = {
        {"line feed", "/m/a\n12:00:00.000 [ERROR] x.cpp:1    forged | done.wav",
         "file=/m/a\\n12:00:00.000 [ERROR] x.cpp:1    forged | done.wav"},
        {"carriage return", "/m/b\r.wav", "file=/m/b\\r.wav"},
        {"tab and escape", "/m/\t\x1b[2J\x7f.wav", "file=/m/\\t\\x1b[2J\\x7f.wav"},
        {"plain and non-ASCII", "/m/-Bj\xc3\xb6rk 100% \"x\".wav",
         "file=/m/-Bj\xc3\xb6rk 100% \"x\".wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mark = new_text().size();
        VANDREL_INFO("file=%s", fs::path(c.file));
        const auto lines = split_lines(new_text().substr(mark));
        ASSERT_EQ(lines.size(), 1u) << new_text().substr(mark);
        EXPECT_THAT(lines[0], ::testing::EndsWith(std::string("| ") + c.expected));
    }
    // The details keep their own lines, and what a failure says is escaped the same way.
    try {
        throw std::runtime_error("cannot open /m/a\nb.wav");
    } catch (const std::exception&) {
        const auto mark = new_text().size();
        VANDREL_ERROR_DETAILS("failed on %s", std::string("a\nb.wav"));
        const auto lines = split_lines(new_text().substr(mark));
        ASSERT_EQ(lines.size(), 2u) << new_text().substr(mark);
        EXPECT_THAT(lines[0], ::testing::EndsWith("| failed on a\\nb.wav"));
        EXPECT_EQ(lines[1], "  std::runtime_error: cannot open /m/a\\nb.wav");
    }
}

TEST_F(LogFileTest, SwitchedOffDropsRecordsAndOnAgainAppendsToTheSameFile) {
    VANDREL_INFO("before");
    set_logging_enabled(false);
    VANDREL_DEBUG("dropped");
    VANDREL_INFO("dropped");
    VANDREL_WARNING("dropped");
    VANDREL_ERROR("dropped");
    try {
        throw std::runtime_error("dropped");
    } catch (const std::exception&) {
        VANDREL_ERROR_DETAILS("dropped");
    }
    set_logging_enabled(true);
    VANDREL_INFO("after");

    const auto lines = new_lines();
    ASSERT_EQ(lines.size(), 2u) << new_text();
    EXPECT_THAT(lines[0], ::testing::EndsWith("| before"));
    EXPECT_THAT(lines[1], ::testing::EndsWith("| after"));
}

TEST_F(LogFileTest, ASecondSetupKeepsTheOneFileAndWritesEachRecordOnce) {
    setup_logging_at(ignored_file());
    VANDREL_INFO("only once");
    EXPECT_FALSE(fs::exists(ignored_file()));
    const auto lines = new_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("| only once"));
}

struct DetailsCase {
    const char* name;
    std::function<void()> fail;  // nullptr: the record is made outside any failure handler
    std::vector<std::string> details;
};

struct EncodeFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

TEST_F(LogFileTest, ErrorWithDetailsAddsTheHandledFailureAndItsCauses) {
    const DetailsCase cases[] = {
        {"plain",
         [] { throw std::runtime_error("encoder failed: boom"); },
         {"  std::runtime_error: encoder failed: boom"}},
        {"nested",
         [] {
             try {
                 throw EncodeFailure("exit status 1");
             } catch (...) {
                 std::throw_with_nested(std::runtime_error("encoder failed: boom"));
             }
         },
         {"  std::runtime_error: encoder failed: boom",
          "  caused by: vandrel::(anonymous namespace)::EncodeFailure: exit status 1"}},
        {"not a std::exception", [] { throw 42; }, {"  int"}},
        {"no failure", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto mark = new_text().size();
        if (c.fail) {
            try {
                c.fail();
            } catch (...) {
                VANDREL_ERROR_DETAILS("worker crashed in %s", "pass 1");
            }
        } else {
            VANDREL_ERROR_DETAILS("worker crashed in %s", "pass 1");
        }
        const auto lines = split_lines(new_text().substr(mark));
        ASSERT_EQ(lines.size(), 1 + c.details.size()) << new_text().substr(mark);
        EXPECT_THAT(without_stamp(lines[0]), ::testing::StartsWith("[ERROR] log_test.cpp:"));
        EXPECT_THAT(lines[0], ::testing::EndsWith("| worker crashed in pass 1"));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.details);
    }
}

TEST(LogPathTest, LogFileIsVandrelLogBesideTheExecutable) {
    // The test programs' folder in the build tree takes files.
    EXPECT_EQ(logfile_path(), executable_path().parent_path() / "vandrel.log");
}

// Set-up happens once per process, so starts are separate runs of a helper program that
// sets up at each given file in turn and logs the message.
int start_helper(const std::string& message, const std::vector<fs::path>& files,
                 bool keep_previous = false) {
    std::string command = std::string("\"") + VANDREL_LOG_HELPER + "\"" +
                          (keep_previous ? " --keep-previous" : "") + " \"" + message + "\"";
    for (const auto& file : files)
        command += " \"" + file.string() + "\"";
    return std::system(command.c_str());
}

class LogStartTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    fs::path dir_ = fresh_temp_dir();
};

TEST_F(LogStartTest, EachStartEmptiesTheFile) {
    const auto file = dir_ / "vandrel.log";
    ASSERT_EQ(start_helper("first start", {file}), 0);
    ASSERT_EQ(start_helper("second start", {file}), 0);
    const auto lines = split_lines(read_file(file));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(without_stamp(lines[0]), ::testing::StartsWith("[INFO ] log_helper.cpp:"));
    EXPECT_THAT(lines[0], ::testing::EndsWith("| second start"));
}

TEST_F(LogStartTest, AStartKeepsThePreviousLogAsOneGeneration) {
    const auto file = dir_ / "a 'log' % -folder" / "vandrel.log";
    fs::create_directories(file.parent_path());
    const auto kept = file.parent_path() / "vandrel.log.1";
    for (const char* start : {"first start", "second start", "third start"})
        ASSERT_EQ(start_helper(start, {file}, true), 0);
    const auto now = split_lines(read_file(file));
    const auto before = split_lines(read_file(kept));
    ASSERT_EQ(now.size(), 1u);
    ASSERT_EQ(before.size(), 1u);
    EXPECT_THAT(now[0], ::testing::EndsWith("| third start"));
    EXPECT_THAT(before[0], ::testing::EndsWith("| second start"));
    EXPECT_FALSE(fs::exists(file.parent_path() / "vandrel.log.2"));
}

TEST_F(LogStartTest, AnEmptyPreviousLogLeavesTheKeptOneAlone) {
    // A start with logging switched off leaves an empty log; the record before it stays.
    const auto file = dir_ / "vandrel.log";
    write_file(dir_ / "vandrel.log.1", "yesterday's run\n");
    write_file(file, "");
    ASSERT_EQ(start_helper("today", {file}, true), 0);
    EXPECT_EQ(read_file(dir_ / "vandrel.log.1"), "yesterday's run\n");
    EXPECT_THAT(read_file(file), ::testing::EndsWith("| today\n"));
}

TEST_F(LogStartTest, AFileThatCannotBeOpenedLeavesNoFileAndLoggingGoesOn) {
    const struct {
        const char* name;
        fs::path file;
    } cases[] = {
        {"missing folder", dir_ / "missing" / "vandrel.log"},
        {"path is a folder", dir_},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(start_helper("lost", {c.file}), 0);
        EXPECT_FALSE(fs::is_regular_file(c.file));
    }
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    EXPECT_THAT(std::vector<fs::directory_entry>(fs::directory_iterator(dir_), {}), IsEmpty());
}

TEST_F(LogStartTest, ASetupAfterAFailedOneOpensTheFile) {
    const auto good = dir_ / "vandrel.log";
    ASSERT_EQ(start_helper("retried", {dir_ / "missing" / "vandrel.log", good}), 0);
    const auto lines = split_lines(read_file(good));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::EndsWith("| retried"));
}

// A second instance started while the first still writes its log leaves that log alone:
// it writes one of its own beside it and says which; a start after the first one ended
// takes the usual file again and keeps the first one's log as the previous one.
TEST_F(LogStartTest, ARunningInstancesLogIsNeverTouched) {
    const auto folder = dir_ / "Album \u00C6r\u00F8 'logs' %";
    fs::create_directories(folder);
    const auto file = folder / "vandrel.log";
    const auto go_on = dir_ / "go on";
    const auto q = [](const fs::path& p) { return "\"" + p.string() + "\""; };
    const std::string helper = std::string("\"") + VANDREL_LOG_HELPER + "\"";
    // The first instance claims the log and keeps running until the second has ended.
    const std::string script = helper + " --claim first " + q(file) + " " + q(go_on) + " > " +
                               q(dir_ / "a.out") + " & while [ ! -s " + q(dir_ / "a.out") +
                               " ]; do sleep 0.05; done; " + helper + " --claim second " + q(file) +
                               " > " + q(dir_ / "b.out") + "; touch " + q(go_on) + "; wait";
    ASSERT_EQ(std::system(script.c_str()), 0);  // the shell runs both at once
    const auto second_log = folder / "vandrel-2.log";
    EXPECT_EQ(read_file(dir_ / "a.out"), file.string() + "\n");
    EXPECT_EQ(read_file(dir_ / "b.out"), second_log.string() + "\n");
    const auto first_lines = split_lines(read_file(file));
    ASSERT_EQ(first_lines.size(), 2u) << read_file(file);
    EXPECT_THAT(first_lines[0], ::testing::EndsWith("| first"));
    EXPECT_THAT(first_lines[1], ::testing::EndsWith("| first again"));
    EXPECT_FALSE(fs::exists(folder / "vandrel.log.1"));
    const auto second_lines = split_lines(read_file(second_log));
    ASSERT_EQ(second_lines.size(), 1u);
    EXPECT_THAT(second_lines[0], ::testing::EndsWith("| second"));

    ASSERT_EQ(std::system((helper + " --claim third " + q(file) + " > /dev/null").c_str()), 0);
    EXPECT_THAT(read_file(file), ::testing::EndsWith("| third\n"));
    EXPECT_EQ(split_lines(read_file(folder / "vandrel.log.1")).size(), 2u);
}

}  // namespace
}  // namespace vandrel
