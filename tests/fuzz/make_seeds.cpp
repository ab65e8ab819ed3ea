// Writes the seed corpora of the fuzz targets into the folder given, one folder per
// target, all of them generated here: sound files in every sample format libsndfile
// writes into WAV, extensible files with odd channel masks, odd-sized and padded chunks,
// RF64, W64 and AIFF; analyze reports; settings files; number texts.
//
//   fuzz_seeds <folder>

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "host/settings_store.h"

namespace {

namespace fs = std::filesystem;

// Truncates what an earlier run left under the same name, so a rerun into the same folder replaces
// the seeds. The flush comes before the check because a full disk may show only when the buffered
// bytes are written out; the exception then ends main with exit code 1.
void save(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// A file that cannot be opened gives an empty string, not an exception.
std::string load(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Stores the lowest byte first, as RIFF does, whatever the byte order of the machine: 0x33 becomes
// 33 00 00 00. The string must already hold the four bytes from `at` on, since operator[] neither
// grows it nor checks the position.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string u32(std::uint32_t v) {
    std::string s(4, '\0');
    put_u32(s, 0, v);
    return s;
}

// A short sine, louder than full scale on its peaks so that the meters see clips.
std::vector<double> tone(int frames, int channels) {
    // Samples are interleaved: channel c of frame f is at f * channels + c. Each channel is
    // shifted by c radians, so the channels of a file differ from each other.
    std::vector<double> samples(static_cast<std::size_t>(frames) * channels);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            samples[f * channels + c] = 1.05 * std::sin(0.3 * f + c);
    return samples;
}

// A file libsndfile writes, or nothing when it does not write that combination.
std::optional<std::string> written(const fs::path& scratch, int format, int channels, int rate,
                                   int frames, const std::vector<int>& map = {},
                                   bool with_text = false) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    // One name serves every call. That works because each call reads the file back and removes it
    // before the next one begins.
    const fs::path file = scratch / "seed.tmp";
    SNDFILE* sf = sf_open(file.c_str(), SFM_WRITE, &info);
    // libsndfile refuses a subtype, channel count or container that do not go together; the
    // caller's keep() then passes over the empty result.
    if (sf == nullptr) return std::nullopt;
    // The tone peaks at 1.05, and without clipping such a sample can wrap around to the opposite
    // sign when it is converted to an integer format.
    sf_command(sf, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The command takes the map's size in bytes and needs one entry per channel.
    if (!map.empty()) {
        sf_command(sf, SFC_SET_CHANNEL_MAP_INFO, const_cast<int*>(map.data()),
                   static_cast<int>(map.size() * sizeof(int)));
    }
    // Text and broadcast data are set before the first sample, because libsndfile does not accept
    // a new bext block once audio has been written.
    if (with_text) {
        sf_set_string(sf, SF_STR_TITLE, "Take one");
        sf_set_string(sf, SF_STR_ARTIST, "Someone");
        SF_BROADCAST_INFO bext{};
        std::snprintf(bext.description, sizeof bext.description, "master");
        bext.version = 2;
        // The bext loudness fields count in hundredths, so these are -14.00 LUFS and -1.00 dBTP;
        // 0x7FFF is the standard's mark for a value that is not given.
        bext.loudness_value = -1400;
        bext.max_true_peak_level = -100;
        bext.max_momentary_loudness = 0x7FFF;
        sf_command(sf, SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
    }
    const auto samples = tone(frames, channels);
    sf_writef_double(sf, samples.data(), frames);
    // Closing completes the header's sizes and flushes the file, so it has to come before load().
    sf_close(sf);
    std::string bytes = load(file);
    fs::remove(file);
    return bytes;
}

// A RIFF/WAVE of the given chunks, each padded unless `pad` is false.
std::string riff(const std::vector<std::pair<std::string, std::string>>& chunks, bool pad = true) {
    std::string body = "WAVE";
    for (const auto& [id, content] : chunks) {
        // The size field leaves out the pad byte, while the RIFF size below counts it. The five
        // bytes of "<x/>\n" are stored as size 5, the content and one zero byte, 14 bytes with the
        // chunk's header. Unpadded, the next id starts at an odd offset.
        body += id + u32(static_cast<std::uint32_t>(content.size())) + content;
        if (pad && content.size() % 2 == 1) body += '\0';
    }
    // The RIFF size counts "WAVE" and the chunks but not the eight bytes before them, so it is the
    // file's length less 8.
    return "RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body;
}

std::string pcm16_format(int channels, int rate) {
    // The 16 bytes of a plain PCM format: tag 1, channels, rate, bytes per second, bytes per
    // frame, bits. Two channels at 44100 give 176400 and 4. Channels and frame size are written as
    // one byte plus a zero, so both must fit in a byte. The explicit length 2 keeps the zero byte
    // that would otherwise end the literal.
    std::string f = std::string("\x01\x00", 2) + static_cast<char>(channels) + '\0' + u32(rate) +
                    u32(static_cast<std::uint32_t>(rate * channels * 2)) +
                    static_cast<char>(channels * 2) + '\0' + std::string("\x10\x00", 2);
    return f;
}

void sound_seeds(const fs::path& dir, const fs::path& scratch) {
    int n = 0;
    // The number moves on only for a seed that is kept, so names have no gaps but depend on what
    // libsndfile can write. The name ends in .wav for W64 and AIFF too.
    auto keep = [&](const std::optional<std::string>& bytes) {
        if (bytes) save(dir / ("sound-" + std::to_string(n++) + ".wav"), *bytes);
    };
    const int subtypes[] = {SF_FORMAT_PCM_U8,   SF_FORMAT_PCM_16, SF_FORMAT_PCM_24,
                            SF_FORMAT_PCM_32,   SF_FORMAT_FLOAT,  SF_FORMAT_DOUBLE,
                            SF_FORMAT_ULAW,     SF_FORMAT_ALAW,   SF_FORMAT_IMA_ADPCM,
                            SF_FORMAT_MS_ADPCM, SF_FORMAT_GSM610, SF_FORMAT_G721_32};
    for (const int subtype : subtypes) {
        // Inside WAV, libsndfile writes GSM 6.10 and G.721 with one channel only.
        const int channels = subtype == SF_FORMAT_GSM610 || subtype == SF_FORMAT_G721_32 ? 1 : 2;
        const int rate = subtype == SF_FORMAT_GSM610 || subtype == SF_FORMAT_G721_32 ? 8000 : 44100;
        keep(written(scratch, SF_FORMAT_WAV | subtype, channels, rate, 96));
        // The extensible form takes the PCM, float, u-law and A-law subtypes; for the ADPCM kinds
        // and GSM nothing is written.
        keep(written(scratch, SF_FORMAT_WAVEX | subtype, 3, 48000, 40));
    }
    // Extensible layouts, some of which name fewer speakers than there are channels.
    keep(written(scratch, SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 6, 48000, 32,
                 {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
                  SF_CHANNEL_MAP_LFE, SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT}));
    // Against four channels these masks name no speaker, two, four, one and all 32 bits.
    for (const std::uint32_t mask : {0x0U, 0x3U, 0x33U, 0x4U, 0xFFFFFFFFU}) {
        auto bytes = written(scratch, SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 4, 44100, 24);
        if (!bytes) continue;
        const auto fmt = bytes->find("fmt ");
        // Eight bytes skip the chunk's id and size. The mask follows the 16 basic bytes, the
        // extension's size and the valid bits, 16 + 2 + 2 = 20 into the content.
        if (fmt != std::string::npos) put_u32(*bytes, fmt + 8 + 20, mask);
        keep(bytes);
    }
    // Other containers: RF64 (kept RF64), W64, AIFF.
    keep(written(scratch, SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 2, 44100, 64));
    keep(written(scratch, SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 1, 48000, 64, {}, true));
    keep(written(scratch, SF_FORMAT_W64 | SF_FORMAT_PCM_24, 2, 44100, 48));
    // libsndfile has no bext for AIFF, so only the title and the artist can go in here.
    keep(written(scratch, SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 2, 44100, 48, {}, true));
    // Metadata: LIST/INFO and a version 2 bext.
    const auto tagged = written(scratch, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, 64, {}, true);
    keep(tagged);

    // Hand-made layouts around 16-bit PCM: odd chunks padded and not, chunks after the
    // data, a cut data chunk, a RIFF size past the file's end, an empty data chunk.
    std::string samples;
    // 64 samples of two bytes, low byte first, each byte cut to eight bits: 128 bytes, or 32
    // stereo frames.
    for (int i = 0; i < 64; ++i)
        samples += std::string(1, static_cast<char>(i * 37)) + static_cast<char>(i * 11 - 64);
    const std::string fmt = pcm16_format(2, 44100);
    keep(riff({{"fmt ", fmt}, {"iXML", "<x/>\n"}, {"data", samples}, {"cue ", u32(0)}}));
    // An odd 603 bytes without padding put the "fmt " chunk at offset 12 + 8 + 603 = 623.
    keep(riff({{"bext", std::string(603, 'b')}, {"fmt ", fmt}, {"data", samples}}, false));
    keep(riff({{"fmt ", fmt},
               {"LIST",
                "INFOINAM\x03\x00\x00\x00"
                "ab\0"},
               {"data", samples},
               {"levl", std::string(7, 'l')},
               {"JUNK", "z"}},
              false));
    std::string cut = riff({{"fmt ", fmt}, {"data", samples}});
    // The file is 172 bytes long, while its RIFF size now claims almost 4 GiB.
    put_u32(cut, 4, 0xFFFFFFF0U);
    keep(cut);
    std::string short_data =
        riff({{"fmt ", fmt}, {"data", samples}, {"smpl", std::string(9, 's')}});
    // The five bytes taken off are the pad byte and four of the nine 's', so the last chunk
    // declares 9 bytes and holds 5.
    keep(short_data.substr(0, short_data.size() - 5));
    keep(riff({{"fmt ", fmt}, {"fact", u32(0)}, {"data", ""}}));
    // Here a reader meets the samples before it knows their format.
    keep(riff({{"data", samples}, {"fmt ", fmt}}));
}

void report_seeds(const fs::path& dir) {
    // Made for the fuzz target's run: one file "take one.wav" of 1000 bytes beside the
    // report, searched with the default settings.
    const std::string settings =
        R"("settings": {"sp_per_min": 0, "isp_per_min": 0, "step_db": 0.1, "ceiling_db": 0})";
    const std::vector<std::string> reports = {
        R"({"file": "take one.wav", "size_bytes": 1000, "status": "ok", "gain_db": -0.3, )" +
            settings + "}",
        R"({"file": "take one.wav", "size_bytes": 1000, "status": "ok", "gain_db": 0, )" +
            settings + "}",
        R"({"file": "elsewhere/take one.wav", "size_bytes": 1000, "status": "ok", "gain_db": -19.9, )" +
            settings + R"(, "iterations": [{"gain_db": 0, "passes": false}]})",
        R"({"file": "take one.wav", "size_bytes": 1000, "status": "error", "error": "x", )" +
            settings + "}",
        R"({"file": "take one.wav", "size_bytes": null, "status": "ok", "gain_db": -0.35})",
        R"({"file": "/nowhere/take one.wav", "size_bytes": 1000, "status": "ok", "gain_db": -1e300})",
        R"({"file": "take one.wav", "size_bytes": 1000, "status": "ok", "gain_db": 2.5})",
        R"({"file": 7, "status": ["ok"], "settings": {"step_db": "0.1"}})",
        R"([{"file": "take one.wav"}, null, true, 1.5e-308, "\u00e9\ud83c\udfb5"])",
    };
    for (std::size_t i = 0; i < reports.size(); ++i)
        save(dir / ("report-" + std::to_string(i) + ".json"), reports[i]);
}

void settings_seeds(const fs::path& dir) {
    vandrel::Settings odd;
    odd.sp_per_min = "1.5";
    odd.step = "0,25";
    odd.album = false;
    odd.dry_run = true;
    odd.output_dir = "C:\\Masters\\out; #1 = 100%";
    // Real line breaks stand beside a backslash followed by the letter n. A writer that confused
    // the two would fail the round trip the settings target checks.
    odd.qaac_path = "line one\nline two\r\\n";
    odd.log_enabled = false;
    // The first two texts come from the program's own writer. The others are by hand: a byte order
    // mark with bare carriage returns, a repeated section in other case, a foreign section, quoted
    // values whole and cut short, and lines without a pair or a section.
    std::vector<std::string> texts = {
        vandrel::settings_text(vandrel::Settings{}, vandrel::PLATFORM_LINUX),
        vandrel::settings_text(odd, vandrel::PLATFORM_WINDOWS),
        "\xEF\xBB\xBF[Settings]\r# comment\r[settings]\rMODE = track\rStep=  0.5  \r",
        "; top\n[other]\nstep = 9\n[settings]\noutput_dir = @\"  padded \\q \"\nqaac_path = @\"\n",
        "[settings]\nnot a pair\n",
        "key = value\n",
    };
    for (std::size_t i = 0; i < texts.size(); ++i)
        save(dir / ("settings-" + std::to_string(i) + ".ini"), texts[i]);
}

void number_seeds(const fs::path& dir) {
    // Includes both ends of double's range: 401 nines overflow, and the 1 after 400 zeros is
    // 1e-401, below the smallest subnormal.
    const std::vector<std::string> texts = {
        "0",
        "-1.5",
        "+.5e-3",
        "1e999",
        "1e-999",
        " 2 ",
        "abc",
        "0x10",
        "inf",
        "nan",
        "1.",
        ".",
        "-",
        "1e",
        "1e+",
        "\t3\n",
        "0.1e308",
        "00000.000001e+0005",
        "9" + std::string(400, '9'),
        "0." + std::string(400, '0') + "1",
        "1e-99999999999999999999",
    };
    for (std::size_t i = 0; i < texts.size(); ++i)
        save(dir / ("number-" + std::to_string(i)), texts[i]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: fuzz_seeds <folder>\n";
        return 2;
    }
    try {
        const fs::path root = argv[1];
        // The folder names match the target names in targets.h. Folders that already exist are no
        // error.
        for (const char* target : {"wav_path", "riff_chunks", "gain_reports", "settings", "number"})
            fs::create_directories(root / target);
        // The temporary file goes into the root, not among the seeds, and the seeds must all be
        // written before the loop below copies them.
        sound_seeds(root / "wav_path", root);
        // The chunk reader starts from the same files.
        for (const auto& entry : fs::directory_iterator(root / "wav_path"))
            fs::copy_file(entry.path(), root / "riff_chunks" / entry.path().filename(),
                          fs::copy_options::overwrite_existing);
        report_seeds(root / "gain_reports");
        settings_seeds(root / "settings");
        number_seeds(root / "number");
    } catch (const std::exception& e) {
        std::cerr << "fuzz_seeds: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
