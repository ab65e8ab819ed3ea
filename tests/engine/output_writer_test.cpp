#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/gain.h"
#include "engine/output/targets.h"
#include "engine/output/write_attenuated.h"
#include "engine/run_error.h"
#include "engine/samples.h"
#include "host/scratch_names.h"
#include "support/processes.h"
#include "support/test_audio.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::size_t FRAMES = 40000;  // more than one block of the writer, and a partial one

bool is_float_encoding(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// Bits below one step of the encoding in libsndfile's left-aligned integers.
int lsb_shift(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 24;
        case SF_FORMAT_PCM_16:
            return 16;
        case SF_FORMAT_PCM_24:
            return 8;
        default:
            return 0;
    }
}

// Noise over the whole range of the encoding, its two extremes first; float encodings
// also get values beyond full scale, which they can hold.
void write_source(const fs::path& path, int format, int channels, int rate,
                  std::size_t frames = FRAMES, unsigned seed = 1) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::mt19937 rng(seed);
    const std::size_t n = frames * static_cast<std::size_t>(channels);
    if (is_float_encoding(format)) {
        std::uniform_real_distribution<double> d(-1.2, 1.2);
        std::vector<double> s(n);
        for (double& v : s)
            v = d(rng);
        s[0] = -1.0;
        s[1] = 1.0;
        sf_writef_double(f, s.data(), static_cast<sf_count_t>(frames));
    } else {
        const int shift = lsb_shift(format);
        const int top = static_cast<int>((std::int64_t{1} << (31 - shift)) - 1);
        std::uniform_int_distribution<int> d(-top - 1, top);
        std::vector<int> s(n);
        for (int& v : s)
            v = static_cast<int>(static_cast<unsigned>(d(rng)) << shift);
        s[0] = std::numeric_limits<int>::min();
        s[1] = static_cast<int>(static_cast<unsigned>(top) << shift);
        sf_writef_int(f, s.data(), static_cast<sf_count_t>(frames));
    }
    ASSERT_EQ(sf_close(f), 0);
}

// A file's format and its samples as stored: integers left-aligned for integer
// encodings, doubles for float encodings, without any normalisation in between.
struct Stored {
    SF_INFO info{};
    std::vector<int> ints;
    std::vector<double> reals;
};

Stored read_stored(const fs::path& path) {
    Stored s;
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &s.info);
    if (f == nullptr)
        throw std::runtime_error(sf_strerror(nullptr) + std::string(": ") + path.string());
    const auto n = static_cast<std::size_t>(s.info.frames * s.info.channels);
    if (is_float_encoding(s.info.format)) {
        s.reals.resize(n);
        sf_readf_double(f, s.reals.data(), s.info.frames);
    } else {
        s.ints.resize(n);
        sf_readf_int(f, s.ints.data(), s.info.frames);
    }
    sf_close(f);
    return s;
}

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> part_files(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".part") names.push_back(e.path().filename().string());
    }
    return names;
}

TEST(OutputWriterTest, KeepsTheFormatAndScalesEverySample) {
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

// A copy keeps the master's metadata unless asked for the audio alone.
TEST(OutputWriterTest, KeepsTheMetadataOfTheSourceByDefault) {
    ScratchDir dir;
    const fs::path src = dir / "Song.wav";
    {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 44100;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(src.c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(sf_set_string(f, SF_STR_TITLE, "Master title"), 0);
        const std::vector<short> s(2000, 1000);
        sf_writef_short(f, s.data(), 1000);
        sf_close(f);
    }
    auto title_of = [](const fs::path& path) -> std::optional<std::string> {
        SF_INFO info{};
        SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
        EXPECT_NE(f, nullptr) << path;
        if (f == nullptr) return std::nullopt;
        const char* title = sf_get_string(f, SF_STR_TITLE);
        std::optional<std::string> text = title ? std::optional<std::string>(title) : std::nullopt;
        sf_close(f);
        return text;
    };
    ASSERT_EQ(title_of(src), "Master title") << "the fixture's own title";

    EXPECT_EQ(title_of(write_attenuated(src, -1.0, (dir / "default").string())), "Master title");
    const WrittenCopy stripped = write_attenuated(src, -1.0, (dir / "stripped").string(), nullptr,
                                                  nullptr, CopyOptions{.keep_metadata = false});
    EXPECT_EQ(title_of(stripped.path), std::nullopt);
    EXPECT_THAT(stripped.metadata.kept, ::testing::IsEmpty());
    EXPECT_THAT(stripped.metadata.dropped, ::testing::IsEmpty());
}

TEST(OutputWriterTest, PlacesTheCopyInAdm) {
    struct Case {
        const char* name;
        const char* source;  // all relative to a scratch folder
        const char* output;  // "" = beside the source
        const char* target;
    };
    const Case cases[] = {
        {"output folder missing, several levels deep", "in/Song.wav", "out/a/b/c",
         "out/a/b/c/ADM/Song.wav"},
        {"no output folder: beside the source", "in/Song.wav", "", "in/ADM/Song.wav"},
        {"source inside ADM: a further ADM", "ADM/Song.wav", "", "ADM/ADM/Song.wav"},
        {"base name kept as it is", "in/Track 01.WAV", "out", "out/ADM/Track 01.WAV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path src = dir / c.source;
        fs::create_directories(src.parent_path());
        write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100);
        const std::string output = *c.output ? (dir / c.output).string() : "";

        EXPECT_EQ(attenuated_target(src, output), dir / c.target);
        EXPECT_EQ(write_attenuated(src, -0.5, output), dir / c.target);
        EXPECT_TRUE(fs::is_regular_file(dir / c.target));
        EXPECT_TRUE(part_files((dir / c.target).parent_path()).empty());
    }
}

TEST(OutputWriterTest, ReplacesAnExistingTarget) {
    ScratchDir dir;
    const fs::path src = dir / "Song.wav";
    write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000);
    fs::create_directories(dir / "ADM");
    std::ofstream(dir / "ADM" / "Song.wav") << "an older deliverable";

    const fs::path out = write_attenuated(src, 0.0, "");
    EXPECT_EQ(read_stored(out).ints, read_stored(src).ints);
}

// Ignores SIGXFSZ and caps the size of any file this process writes, until destroyed.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit cap = old_;
        cap.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &old_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit old_{};
    void (*old_handler_)(int) = nullptr;
};

TEST(OutputWriterTest, FailedWriteKeepsTheEarlierTargetAndLeavesNoPart) {
    struct Case {
        const char* name;
        int format;
        rlim_t file_size_cap;  // 0 = none
    };
    const Case cases[] = {
        // The disk fills up part-way through the samples.
        {"disk full mid-write", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 64 * 1024},
        // libsndfile reads signed 8-bit from AIFF but will not write it into WAV.
        {"sample format WAV cannot hold", SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path earlier = dir / "earlier" / "Song.wav";
        fs::create_directories(earlier.parent_path());
        write_source(earlier, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 500, 7);
        const fs::path target = write_attenuated(earlier, 0.0, (dir / "out").string());
        const std::string before = file_bytes(target);

        const fs::path src = dir / "Song.wav";
        write_source(src, c.format, 6, 48000);
        try {
            std::optional<FileSizeCap> cap;
            if (c.file_size_cap != 0) cap.emplace(c.file_size_cap);
            write_attenuated(src, -1.0, (dir / "out").string());
            ADD_FAILURE() << "the write did not fail";
        } catch (const SndfileError& e) {
            // The message names the deliverable, not the temporary file.
            EXPECT_THAT(e.what(), HasSubstr(target.string()));
            EXPECT_THAT(e.what(), Not(HasSubstr(".part")));
        }
        EXPECT_EQ(file_bytes(target), before);
        EXPECT_THAT(part_files(target.parent_path()), ::testing::IsEmpty());
    }
}

TEST(OutputWriterTest, RefusesToOverwriteAnOutputOfTheSameRun) {
    ScratchDir dir;
    const fs::path first = dir / "a" / "Song.wav";
    const fs::path second = dir / "b" / "Song.wav";
    fs::create_directories(first.parent_path());
    fs::create_directories(second.parent_path());
    write_source(first, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1000, 1);
    write_source(second, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 1000, 2);

    RunOutputs run;
    const fs::path target = write_attenuated(first, -1.0, (dir / "out").string(), &run);
    const std::string written = file_bytes(target);

    // The same folder spelled another way is still the same target.
    const std::string same_out = (dir / "a" / ".." / "out" / "").string();
    try {
        write_attenuated(second, -1.0, same_out, &run);
        ADD_FAILURE() << "the second source replaced the first one's output";
    } catch (const RunError& e) {
        EXPECT_THAT(e.what(), HasSubstr("would overwrite the output of " + first.string()));
    }
    EXPECT_EQ(file_bytes(target), written);
    EXPECT_THAT(part_files(target.parent_path()), ::testing::IsEmpty());

    // The same source, however spelled, may be written again.
    EXPECT_NO_THROW(write_attenuated(dir / "a" / "." / "Song.wav", -2.0, same_out, &run));
}

TEST(OutputWriterTest, RefusesToOverwriteItsSource) {
    struct Case {
        const char* name;
        const char* output;  // relative to the scratch folder; the source is ADM/Song.wav
    };
    const Case cases[] = {
        {"the source's parent folder", "."},
        {"the parent reached through a symbolic link", "link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        fs::create_directory_symlink(dir.path(), dir / "link");
        const fs::path src = dir / "ADM" / "Song.wav";
        fs::create_directories(src.parent_path());
        write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 1000);
        const std::string before = file_bytes(src);

        EXPECT_THROW(write_attenuated(src, -1.0, (dir / c.output).string()), RunError);
        EXPECT_EQ(file_bytes(src), before);
        EXPECT_THAT(part_files(src.parent_path()), ::testing::IsEmpty());
    }
}

TEST(OutputWriterTest, AFailedWriteLeavesTheNameFree) {
    ScratchDir dir;
    const fs::path bad = dir / "a" / "Song.wav";  // signed 8-bit: WAV cannot hold it
    const fs::path good = dir / "b" / "Song.wav";
    fs::create_directories(bad.parent_path());
    fs::create_directories(good.parent_path());
    write_source(bad, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8, 1, 44100, 100);
    write_source(good, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100);
    const std::string out = (dir / "out").string();

    RunOutputs run({bad, good});
    EXPECT_THROW(write_attenuated(bad, -1.0, out, &run), SndfileError);
    EXPECT_EQ(write_attenuated(good, -1.0, out, &run), dir / "out" / "ADM" / "Song.wav");
}

TEST(OutputWriterTest, ClaimsCompareAsTheTargetFileSystemDoes) {
    // "Café" composed (NFC) and decomposed (NFD): one name to a normalising file system.
    const std::string nfc = "Caf\xC3\xA9.wav";
    const std::string nfd = "Cafe\xCC\x81.wav";
    struct Case {
        const char* platform;
        std::string first, second;
        bool clash;
    };
    const Case cases[] = {
        {"linux", "Song.wav", "SONG.wav", false},
        {"win32", "Song.wav", "SONG.wav", true},
        {"darwin", "Song.wav", "song.WAV", true},
        {"win32", nfc, nfd, false},
        {"darwin", nfc, nfd, true},
        {"linux", nfc, nfd, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " " + c.first + " / " + c.second);
        RunOutputs run({}, c.platform);
        run.claim(fs::path("/out/ADM") / c.first, "/a" / fs::path(c.first));
        if (c.clash) {
            EXPECT_THROW(run.claim(fs::path("/out/ADM") / c.second, "/b" / fs::path(c.second)),
                         RunError);
        } else {
            EXPECT_NO_THROW(run.claim(fs::path("/out/ADM") / c.second, "/b" / fs::path(c.second)));
        }
    }
}

TEST(OutputWriterTest, SameFileThroughALinkedFolderClashes) {
    // Two output folders whose "ADM" is one folder: the file system says it is one file.
    ScratchDir dir;
    const fs::path a = dir / "a" / "Song.wav";
    const fs::path b = dir / "b" / "Song.wav";
    fs::create_directories(a.parent_path());
    fs::create_directories(b.parent_path());
    fs::create_directories(dir / "one" / "ADM");
    fs::create_directories(dir / "two");
    fs::create_directory_symlink(dir / "one" / "ADM", dir / "two" / "ADM");
    write_source(a, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100, 1);
    write_source(b, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100, 2);

    RunOutputs run({a, b});
    const fs::path written = write_attenuated(a, -1.0, (dir / "one").string(), &run);
    const std::string bytes = file_bytes(written);
    EXPECT_THROW(write_attenuated(b, -1.0, (dir / "two").string(), &run), RunError);
    EXPECT_EQ(file_bytes(written), bytes);
}

TEST(OutputWriterTest, AbandonedWriteIsRolledBack) {
    ScratchDir dir;
    const fs::path src = dir / "Song.wav";
    write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000);
    const std::atomic<bool> abandon{true};
    try {
        write_attenuated(src, -1.0, "", nullptr, &abandon);
        ADD_FAILURE() << "the write went on";
    } catch (const RunError& e) {
        EXPECT_STREQ(e.what(), "write stopped");
    }
    EXPECT_FALSE(fs::exists(dir / "ADM" / "Song.wav"));
    EXPECT_THAT(part_files(dir / "ADM"), ::testing::IsEmpty());
}

TEST(OutputWriterTest, WritesTheLongestNameTheFileSystemTakes) {
    ScratchDir dir;
    const std::string name = std::string(251, 'n') + ".wav";  // 255 bytes
    const fs::path src = dir / name;
    write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100);
    EXPECT_EQ(write_attenuated(src, -1.0, ""), dir / "ADM" / name);
}

TEST(OutputWriterTest, RemovesOnlyPartFilesOfProcessesThatAreGone) {
    ScratchDir dir;
    const fs::path src = dir / "Song.wav";
    write_source(src, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 44100, 100);
    fs::create_directories(dir / "ADM");
    // A process that has ended (and been reaped), and one that still runs.
    const pid_t gone = test::ended_process();
    const std::string stale = "." + test::scratch_prefix_of(scratch_prefix(), gone) + "abc123.part";
    const std::string live =
        "." + test::scratch_prefix_of(scratch_prefix(), getppid()) + "abc123.part";
    const std::string foreign = ".vandrel-00000000-" + std::to_string(gone) + "-abc123.part";
    for (const auto& n : {stale, live, foreign})
        std::ofstream(dir / "ADM" / n) << "x";

    write_attenuated(src, -1.0, "");
    EXPECT_FALSE(fs::exists(dir / "ADM" / stale));
    EXPECT_TRUE(fs::exists(dir / "ADM" / live));
    EXPECT_TRUE(fs::exists(dir / "ADM" / foreign));  // another machine's, maybe still busy
}

}  // namespace
}  // namespace vandrel

namespace vandrel {
namespace {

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
TEST(OutputWriterTest, TpdfDitherLeavesAnErrorIndependentOfTheSignal) {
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
        SNDFILE* f = sf_open(src.c_str(), SFM_WRITE, &info);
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
TEST(OutputWriterTest, DitherLeavesOtherCopiesUnchanged) {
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
        EXPECT_EQ(file_bytes(on), file_bytes(off)) << c.format;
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

}  // namespace
}  // namespace vandrel

namespace vandrel {
namespace {

// A RIFF chunk as the tests build and read files: its id and its body, without the pad
// byte that follows an odd-sized body.
struct Chunk {
    std::string id;
    std::string body;
    bool operator==(const Chunk&) const = default;
};

std::string le32(std::uint32_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
            static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}

std::uint32_t read_le32(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

std::string chunk_bytes(const Chunk& c) {
    std::string s = c.id + le32(static_cast<std::uint32_t>(c.body.size())) + c.body;
    if (c.body.size() % 2 == 1) s += '\0';
    return s;
}

std::string riff_bytes(const std::vector<Chunk>& chunks) {
    std::string body = "WAVE";
    for (const Chunk& c : chunks)
        body += chunk_bytes(c);
    return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
}

// The chunks of a well-formed RIFF/WAVE file, checking that its RIFF size is the file's.
std::vector<Chunk> chunks_in(const fs::path& path) {
    const std::string bytes = file_bytes(path);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(read_le32(bytes, 4), bytes.size() - 8) << path;
    std::vector<Chunk> chunks;
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = read_le32(bytes, at + 4);
        chunks.push_back({bytes.substr(at, 4), bytes.substr(at + 8, size)});
        at += 8 + size + size % 2;
    }
    return chunks;
}

std::vector<std::string> ids_of(const std::vector<Chunk>& chunks) {
    std::vector<std::string> ids;
    for (const Chunk& c : chunks)
        ids.push_back(c.id);
    return ids;
}

bool describes_samples(const Chunk& c) {
    return c.id == "fmt " || c.id == "fact" || c.id == "PEAK" || c.id == "data";
}

std::vector<Chunk> metadata_of(const std::vector<Chunk>& chunks) {
    std::vector<Chunk> kept;
    std::copy_if(chunks.begin(), chunks.end(), std::back_inserter(kept),
                 [](const Chunk& c) { return !describes_samples(c); });
    return kept;
}

const Chunk& find_chunk(const std::vector<Chunk>& chunks, const std::string& id) {
    const auto it =
        std::find_if(chunks.begin(), chunks.end(), [&id](const Chunk& c) { return c.id == id; });
    if (it == chunks.end()) throw std::runtime_error("no chunk " + id);
    return *it;
}

// The copy of the audio alone, without the source's metadata.
fs::path stripped_copy(const fs::path& src, double gain, const fs::path& dir) {
    return write_attenuated(src, gain, dir.string(), nullptr, nullptr,
                            CopyOptions{.keep_metadata = false})
        .path;
}

std::string info_entry(const std::string& id, const std::string& text) {
    return chunk_bytes({id, text + '\0'});
}

// A Broadcast Wave master: the format and samples libsndfile wrote (with its `fact` and
// `PEAK` for float), wrapped in the chunks a production tool leaves: `bext`, LIST/INFO,
// an odd-sized chunk of its own, then after the samples iXML, `cue ` and a LIST that is
// not INFO.
std::vector<Chunk> write_broadcast_wave(const fs::path& path, int format) {
    const fs::path plain = path.parent_path() / "plain-source.wav";
    write_source(plain, format, 2, 48000, 3000);
    const std::vector<Chunk> audio = chunks_in(plain);
    fs::remove(plain);

    std::string bext(602, '\0');
    bext.replace(0, 13, "Master, take ");
    bext.replace(320, 10, "2026-12-14");
    std::vector<Chunk> chunks = {{"bext", bext}};
    for (const Chunk& c : audio)
        if (c.id != "data") chunks.push_back(c);
    chunks.push_back({"LIST", "INFO" + info_entry("INAM", "Night Drive") +
                                  info_entry("IART", "The Examples") +
                                  info_entry("ISRC", "XXA0A2600001")});
    chunks.push_back({"vnd1", "odd"});
    chunks.push_back(find_chunk(audio, "data"));
    chunks.push_back({"iXML", "<BWFXML><PROJECT>Night</PROJECT></BWFXML>"});
    chunks.push_back(
        {"cue ", le32(1) + le32(1) + le32(0) + "data" + le32(0) + le32(0) + le32(1500)});
    chunks.push_back({"LIST", "adtl" + chunk_bytes({"labl", le32(1) + "Bridge\0"})});
    std::ofstream(path, std::ios::binary) << riff_bytes(chunks);
    return chunks;
}

// The ids the copy should have: the source's, with the plain copy's chunks before its
// `data` where the source had `fmt ` and its source's own fact/PEAK left out.
std::vector<std::string> expected_ids(const std::vector<Chunk>& source,
                                      const std::vector<Chunk>& plain_copy) {
    std::vector<std::string> ids;
    for (const Chunk& c : source) {
        if (c.id == "fmt ") {
            for (const Chunk& w : plain_copy) {
                if (w.id == "data") break;
                ids.push_back(w.id);
            }
        } else if (c.id != "fact" && c.id != "PEAK") {
            ids.push_back(c.id);
        }
    }
    return ids;
}

TEST(OutputWriterMetadataTest, KeepsEveryMetadataChunkInOrderAroundTheNewSamples) {
    struct Case {
        const char* name;
        int format;
        double gain;
    };
    const Case cases[] = {
        {"16-bit at -0.7 dB", SF_FORMAT_WAV | SF_FORMAT_PCM_16, -0.7},
        {"16-bit at 0 dB", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.0},
        {"float at -0.7 dB", SF_FORMAT_WAV | SF_FORMAT_FLOAT, -0.7},
        {"float at 0 dB", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path src = dir / "Master.wav";
        const std::vector<Chunk> source = write_broadcast_wave(src, c.format);
        const WrittenCopy copy = write_attenuated(src, c.gain, (dir / "kept").string(), nullptr,
                                                  nullptr, CopyOptions{.keep_metadata = true});
        const fs::path& kept = copy.path;
        const fs::path plain = stripped_copy(src, c.gain, dir / "plain");
        const std::vector<Chunk> kept_chunks = chunks_in(kept);
        const std::vector<Chunk> plain_chunks = chunks_in(plain);

        EXPECT_EQ(metadata_of(kept_chunks), metadata_of(source));
        EXPECT_EQ(copy.metadata.kept, ids_of(metadata_of(source)));
        EXPECT_THAT(copy.metadata.dropped, ::testing::IsEmpty());
        EXPECT_EQ(ids_of(kept_chunks), expected_ids(source, plain_chunks));
        EXPECT_THAT(metadata_of(plain_chunks), ::testing::IsEmpty());
        for (const char* id : {"fmt ", "data"}) {
            EXPECT_EQ(find_chunk(kept_chunks, id), find_chunk(plain_chunks, id)) << id;
        }
        if (is_float_encoding(c.format)) {
            EXPECT_EQ(find_chunk(kept_chunks, "fact"), find_chunk(plain_chunks, "fact"));
            EXPECT_NO_THROW(find_chunk(kept_chunks, "PEAK"));
        }

        const Stored a = read_stored(kept);
        const Stored b = read_stored(plain);
        EXPECT_EQ(a.info.frames, 3000);
        EXPECT_EQ(a.ints, b.ints);
        EXPECT_EQ(a.reals, b.reals);
        if (c.gain == 0.0) {
            const Stored s = read_stored(src);
            EXPECT_EQ(a.ints, s.ints);
            EXPECT_EQ(a.reals, s.reals);
        }
        EXPECT_THAT(part_files(kept.parent_path()), ::testing::IsEmpty());
    }
}

// Sources whose metadata cannot be carried over whole, or that a careless writer left
// without a pad byte: the copy keeps what is sound, says what it dropped, and is read
// back with every sample.
TEST(OutputWriterMetadataTest, CopesWithUnusualAndDamagedSources) {
    const std::string fmt16 = [] {
        // PCM, 2 channels, 44100 Hz, 176400 bytes/s, 4 bytes a frame, 16 bits.
        return std::string("\x01\x00\x02\x00", 4) + le32(44100) + le32(176400) +
               std::string("\x04\x00\x10\x00", 4);
    }();
    const std::string samples(4 * 500, '\x10');
    const Chunk bext{"bext", std::string(602, 'b').replace(346, 2, "\x01\x00", 2)};  // version 1
    const Chunk tail{"zzz1", "abc"};  // odd-sized and last: its pad byte may be missing
    struct Case {
        const char* name;
        std::string source;
        std::vector<Chunk> kept;  // the metadata chunks the copy holds, in order
        std::vector<std::string> dropped;
        sf_count_t frames;
    };
    const std::string whole = riff_bytes({bext, {"fmt ", fmt16}, {"data", samples}, tail});
    // A file cut short: its RIFF size, like its last chunk's size, promises more.
    auto cut_short = [](std::string bytes) {
        return bytes.replace(4, 4, le32(static_cast<std::uint32_t>(bytes.size() + 10000)));
    };
    // 24-bit mono, 48001 frames: a `data` chunk of 144003 bytes, written without its pad
    // byte, then LIST/INFO.
    const std::string fmt24 = std::string("\x01\x00\x01\x00", 4) + le32(48000) + le32(144000) +
                              std::string("\x03\x00\x18\x00", 4);
    const Chunk info{
        "LIST", "INFO" + info_entry("INAM", "Night Drive") + info_entry("ISRC", "XXA0A2600001")};
    const std::string unpadded = [&] {
        const std::string body = "WAVE" + chunk_bytes({"fmt ", fmt24}) + "data" + le32(144003) +
                                 std::string(144003, '\x20') + chunk_bytes(info);
        return "RIFF" + le32(static_cast<std::uint32_t>(body.size())) + body;
    }();
    const Case cases[] = {
        {"an odd last chunk without its pad byte",
         whole.substr(0, whole.size() - 1),
         {bext, tail},
         {},
         500},
        {"an odd data chunk without its pad byte, then LIST", unpadded, {info}, {}, 48001},
        {"a chunk cut off by the file's end",
         cut_short(riff_bytes({bext, {"fmt ", fmt16}, {"data", samples}}) + "iXML" + le32(1000) +
                   "<BWFXML>"),
         {bext},
         {"iXML"},
         500},
        {"samples cut off by the file's end",
         cut_short(riff_bytes({bext, {"fmt ", fmt16}}) + "data" + le32(100000) + samples),
         {bext},
         {},
         500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path src = dir / "Master.wav";
        std::ofstream(src, std::ios::binary) << c.source;
        const WrittenCopy copy = write_attenuated(src, -1.0, (dir / "kept").string(), nullptr,
                                                  nullptr, CopyOptions{.keep_metadata = true});
        const std::vector<Chunk> chunks = chunks_in(copy.path);
        EXPECT_EQ(metadata_of(chunks), c.kept);
        EXPECT_EQ(copy.metadata.kept, ids_of(c.kept));
        std::vector<std::string> dropped;
        for (const DroppedChunk& d : copy.metadata.dropped) {
            dropped.push_back(d.id);
            EXPECT_THAT(d.why, Not(::testing::IsEmpty()));
        }
        EXPECT_EQ(dropped, c.dropped);
        const Stored a = read_stored(copy.path);
        EXPECT_EQ(a.info.frames, c.frames);
        EXPECT_EQ(a.ints, read_stored(stripped_copy(src, -1.0, dir / "plain")).ints);
    }
}

// Containers other than plain RIFF/WAVE: the copy is the one written without metadata,
// and each metadata chunk of the master is named as dropped.
TEST(OutputWriterMetadataTest, OtherContainersAreCopiedWithoutMetadata) {
    struct Case {
        int format;
        std::vector<std::string> dropped;  // the title libsndfile stores, in its own chunk
    };
    const Case cases[] = {
        {SF_FORMAT_RF64 | SF_FORMAT_PCM_24, {"LIST"}},
        {SF_FORMAT_AIFF | SF_FORMAT_PCM_16, {"NAME"}},
        // libsndfile keeps no title in Wave64: the fixture adds a chunk of its own.
        {SF_FORMAT_W64 | SF_FORMAT_PCM_16, {"vnd1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        ScratchDir dir;
        const fs::path src = dir / "Master.wav";
        {
            SF_INFO info{};
            info.channels = 2;
            info.samplerate = 48000;
            info.format = c.format;
            SNDFILE* f = sf_open(src.c_str(), SFM_WRITE, &info);
            ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
            sf_set_string(f, SF_STR_TITLE, "Master title");
            const std::vector<short> s(2000, 1000);
            sf_writef_short(f, s.data(), 1000);
            sf_close(f);
        }
        if ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_W64) {
            // A GUID that starts "vnd1", a 64-bit size that counts the 24-byte header, the
            // body and padding to 8 bytes; the 64-bit RIFF size at 16 grows with them.
            std::string bytes = file_bytes(src);
            const std::string body = "master";
            bytes += "vnd1" + std::string(12, '\0') + le32(24 + 6) + le32(0) + body +
                     std::string(2, '\0');
            bytes.replace(16, 8, le32(static_cast<std::uint32_t>(bytes.size())) + le32(0));
            std::ofstream(src, std::ios::binary) << bytes;
        }
        const WrittenCopy kept = write_attenuated(src, -1.0, (dir / "kept").string(), nullptr,
                                                  nullptr, CopyOptions{.keep_metadata = true});
        const fs::path plain = stripped_copy(src, -1.0, dir / "plain");
        EXPECT_EQ(file_bytes(kept.path), file_bytes(plain));
        EXPECT_THAT(kept.metadata.kept, ::testing::IsEmpty());
        std::vector<std::string> dropped;
        for (const DroppedChunk& d : kept.metadata.dropped) {
            dropped.push_back(d.id);
            EXPECT_EQ(d.why, "the master is not a plain RIFF/WAVE file") << d.id;
        }
        EXPECT_EQ(dropped, c.dropped);
    }
}

// The fmt chunk's channel mask (WAVE_FORMAT_EXTENSIBLE), or nothing for a plain fmt.
std::optional<std::uint32_t> channel_mask(const fs::path& path) {
    const Chunk fmt = find_chunk(chunks_in(path), "fmt ");
    if (fmt.body.size() < 24 || read_le32(fmt.body, 0) % 0x10000 != 0xFFFE) return std::nullopt;
    return read_le32(fmt.body, 20);
}

// A source in `format` with `channels` channels of 1000 frames (none with `frames` 0),
// its speakers named by `map` when that is not empty, its channel mask then set to
// `mask` when given: libsndfile itself refuses to write masks that leave channels
// without a speaker.
void write_layout_source(const fs::path& path, int format, int channels, std::vector<int> map,
                         std::optional<std::uint32_t> mask, std::size_t frames = 1000) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = 48000;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!map.empty()) {
        ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, map.data(),
                             static_cast<int>(map.size() * sizeof(int))),
                  SF_TRUE);
    }
    const std::vector<int> s(static_cast<std::size_t>(channels) * frames, 1 << 24);
    sf_writef_int(f, s.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
    if (!mask) return;
    std::string bytes = file_bytes(path);
    ASSERT_EQ(bytes.substr(12, 4), "fmt ");
    bytes.replace(12 + 8 + 20, 4, le32(*mask));
    std::ofstream(path, std::ios::binary) << bytes;
}

// The copy's `fmt ` is the master's, byte for byte: the same channel mask, extensible or
// not as the master is, also for masks that libsndfile would not write.
TEST(OutputWriterMetadataTest, KeepsTheChannelLayout) {
    struct Case {
        const char* name;
        int format;
        int channels;
        std::vector<int> map;                   // as libsndfile names WAV speakers
        std::optional<std::uint32_t> set_mask;  // written over libsndfile's
        std::optional<std::uint32_t> mask;      // the source's and the copy's; none: plain
    };
    const Case cases[] = {
        {"5.1 with side speakers",
         SF_FORMAT_WAVEX | SF_FORMAT_PCM_24,
         6,
         {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER, SF_CHANNEL_MAP_LFE,
          SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT},
         std::nullopt,
         0x60F},
        {"extensible stereo", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, {}, std::nullopt, 0x3},
        {"plain stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, {}, std::nullopt, std::nullopt},
        {"plain six channels", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, {}, std::nullopt, std::nullopt},
        {"six channels, no speakers", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, {}, 0x0, 0x0},
        {"eight channels, no speakers", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 8, {}, 0x0, 0x0},
        {"four channels, front pair only", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 4, {}, 0x3, 0x3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path src = dir / "Master.wav";
        write_layout_source(src, c.format, c.channels, c.map, c.set_mask);
        ASSERT_EQ(channel_mask(src), c.mask) << "the fixture's own mask";
        const Chunk source_fmt = find_chunk(chunks_in(src), "fmt ");
        for (const bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "metadata kept" : "metadata stripped");
            const fs::path out =
                write_attenuated(src, -1.0, (dir / (keep ? "kept" : "plain")).string(), nullptr,
                                 nullptr, CopyOptions{.keep_metadata = keep})
                    .path;
            EXPECT_EQ(find_chunk(chunks_in(out), "fmt "), source_fmt);
            EXPECT_EQ(channel_mask(out), c.mask);
            EXPECT_EQ(read_stored(out).info.format, c.format);
        }
    }
}

// A mask that names fewer speakers than there are channels gives libsndfile a channel
// map with unnamed channels, which it refuses as a bad command (an error that only a
// later write clears): the copy is still written, with the master's mask, even when it
// has no samples to write.
TEST(OutputWriterMetadataTest, APartialChannelMaskDoesNotStopTheCopy) {
    for (const std::size_t frames : {std::size_t{1000}, std::size_t{0}}) {
        SCOPED_TRACE(frames);
        ScratchDir dir;
        const fs::path src = dir / "Master.wav";
        write_layout_source(src, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 6, {}, 0x3, frames);
        ASSERT_EQ(channel_mask(src), 0x3u);

        const fs::path out = write_attenuated(src, 0.0, (dir / "out").string());
        EXPECT_EQ(channel_mask(out), 0x3u);
        EXPECT_EQ(read_stored(out).ints, read_stored(src).ints);
    }
}

// A `bext` of version 2 states the master's loudness and peaks: the copy's figures are
// moved by the gain, the loudness range and figures not set are left. A `levl` peak
// envelope, which cannot be moved, is dropped with why.
TEST(OutputWriterMetadataTest, LevelFiguresDescribeTheCopy) {
    auto le16 = [](int v) {
        const auto u = static_cast<std::uint16_t>(v);
        return std::string{static_cast<char>(u & 0xff), static_cast<char>(u >> 8)};
    };
    // LoudnessValue, LoudnessRange, MaxTruePeakLevel, MaxMomentaryLoudness,
    // MaxShortTermLoudness, in 1/100 LU or dB; 0x7FFF: not set.
    auto bext_v2 = [&le16](std::array<int, 5> figures) {
        std::string body(602, '\0');
        body.replace(0, 6, "Master");
        body.replace(346, 2, le16(2));
        for (std::size_t i = 0; i < figures.size(); ++i)
            body.replace(412 + 2 * i, 2, le16(figures[i]));
        return body;
    };
    // Version 1: reserved bytes where version 2 has its figures, and they look like figures.
    const std::string version_1 = std::string(602, '\x01').replace(346, 2, "\x01\x00", 2);
    struct Case {
        const char* name;
        std::string bext;
        double gain;
        std::string copy_bext;
    };
    const Case cases[] = {
        {"moved by -1.3 dB", bext_v2({-845, 520, -30, -610, -720}), -1.3,
         bext_v2({-975, 520, -160, -740, -850})},
        {"figures not set stay so", bext_v2({0x7FFF, 0x7FFF, -10, 0x7FFF, 0x7FFF}), -0.5,
         bext_v2({0x7FFF, 0x7FFF, -60, 0x7FFF, 0x7FFF})},
        {"a figure that would leave the field's range becomes not set",
         bext_v2({-32700, 300, -100, -32760, -500}), -1.0,
         bext_v2({0x7FFF, 300, -200, 0x7FFF, -600})},
        {"at 0 dB nothing moves", bext_v2({-845, 520, -30, -610, -720}), 0.0,
         bext_v2({-845, 520, -30, -610, -720})},
        {"version 1 has no figures", version_1, -1.3, version_1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const fs::path src = dir / "Master.wav";
        const fs::path plain = dir / "plain-source.wav";
        write_source(plain, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 48000, 1000);
        std::vector<Chunk> chunks = {{"bext", c.bext}};
        for (const Chunk& a : chunks_in(plain))
            chunks.push_back(a);
        chunks.push_back({"levl", std::string(128, '\x7f')});
        std::ofstream(src, std::ios::binary) << riff_bytes(chunks);

        const WrittenCopy copy =
            write_attenuated(src, c.gain, (dir / "out").string(), nullptr, nullptr, CopyOptions{});
        const std::vector<Chunk> out = chunks_in(copy.path);
        EXPECT_EQ(find_chunk(out, "bext").body, c.copy_bext);
        EXPECT_THROW(find_chunk(out, "levl"), std::runtime_error);
        EXPECT_EQ(copy.metadata.kept, std::vector<std::string>{"bext"});
        ASSERT_EQ(copy.metadata.dropped.size(), 1u);
        EXPECT_EQ(copy.metadata.dropped[0].id, "levl");
        EXPECT_THAT(copy.metadata.dropped[0].why, HasSubstr("peak envelope"));
    }
}

}  // namespace
}  // namespace vandrel
