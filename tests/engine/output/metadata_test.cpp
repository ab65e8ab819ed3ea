#include "engine/output/metadata.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "copy_fixtures.h"
#include "engine/output/write_attenuated.h"
#include "support/scratch.h"
#include "support/test_audio.h"

namespace vandrel {
namespace {

namespace fs = std::filesystem;
using namespace test;  // ScratchDir, and the sources and copies of copy_fixtures.h
using ::testing::HasSubstr;
using ::testing::Not;

// A copy keeps the master's metadata unless asked for the audio alone.
TEST(MetadataTest, CopiesHoldTheAudioAloneUnlessAsked) {
    ScratchDir dir;
    const fs::path src = dir / "Song.wav";
    {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 44100;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = test::open_sound_file(src, SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(sf_set_string(f, SF_STR_TITLE, "Master title"), 0);
        const std::vector<short> s(2000, 1000);
        sf_writef_short(f, s.data(), 1000);
        sf_close(f);
    }
    auto title_of = [](const fs::path& path) -> std::optional<std::string> {
        SF_INFO info{};
        SNDFILE* f = test::open_sound_file(path, SFM_READ, &info);
        EXPECT_NE(f, nullptr) << path;
        if (f == nullptr) return std::nullopt;
        const char* title = sf_get_string(f, SF_STR_TITLE);
        std::optional<std::string> text = title ? std::optional<std::string>(title) : std::nullopt;
        sf_close(f);
        return text;
    };
    ASSERT_EQ(title_of(src), "Master title") << "the fixture's own title";

    const WrittenCopy plain =
        write_attenuated(src, -1.0, (dir / "default").string(), nullptr, nullptr, CopyOptions{});
    EXPECT_EQ(title_of(plain.path), std::nullopt);
    EXPECT_THAT(plain.metadata.kept, ::testing::IsEmpty());
    EXPECT_THAT(plain.metadata.dropped, ::testing::IsEmpty());
    const WrittenCopy kept = write_attenuated(src, -1.0, (dir / "kept").string(), nullptr, nullptr,
                                              CopyOptions{.keep_metadata = true});
    EXPECT_EQ(title_of(kept.path), "Master title");
}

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

TEST(MetadataTest, KeepsEveryMetadataChunkInOrderAroundTheNewSamples) {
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
TEST(MetadataTest, CopesWithUnusualAndDamagedSources) {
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
TEST(MetadataTest, OtherContainersAreCopiedWithoutMetadata) {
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
            SNDFILE* f = test::open_sound_file(src, SFM_WRITE, &info);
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
    SNDFILE* f = test::open_sound_file(path, SFM_WRITE, &info);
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
TEST(MetadataTest, KeepsTheChannelLayout) {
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
TEST(MetadataTest, APartialChannelMaskDoesNotStopTheCopy) {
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
TEST(MetadataTest, LevelFiguresDescribeTheCopy) {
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

        const WrittenCopy copy = write_attenuated(src, c.gain, (dir / "out").string(), nullptr,
                                                  nullptr, CopyOptions{.keep_metadata = true});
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
