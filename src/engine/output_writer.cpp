#include "engine/output_writer.h"

#include <fmt/format.h>
#include <sndfile.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include "engine/gain.h"
#include "engine/output/riff_chunks.h"
#include "engine/run_error.h"
#include "engine/samples.h"
#include "host/log.h"
#include "host/scratch_names.h"
#include "host/text.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

constexpr std::size_t BLOCK_FRAMES = 16384;

fs::path normalised(const fs::path& p) {
    return fs::absolute(p).lexically_normal();
}

bool same_file(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b);
    return normalised(a) == normalised(b);
}

// The WAV family keeps its container (RF64 for files past 4 GiB); anything else that
// libsndfile read becomes plain WAV, as the ".wav" name says.
int target_format(int source_format) {
    const int major = source_format & SF_FORMAT_TYPEMASK;
    if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64) {
        return source_format;
    }
    return SF_FORMAT_WAV | (source_format & SF_FORMAT_SUBMASK);
}

bool is_float_encoding(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
}

// How far libsndfile left-aligns one step of the encoding in its 32-bit integers; its
// companding and ADPCM codecs all run on 16-bit samples.
int lsb_shift(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
            return 24;
        case SF_FORMAT_PCM_24:
            return 8;
        case SF_FORMAT_PCM_32:
            return 0;
        default:
            return 16;
    }
}

// One sample scaled in units of the encoding's step, rounded and kept within its range.
int scale_int(int sample, double factor, int shift) {
    const double step = std::ldexp(1.0, shift);
    const double top = std::ldexp(1.0, 31 - shift);
    const double units = std::clamp(std::round(sample / step * factor), -top, top - 1.0);
    return static_cast<int>(units * step);
}

// Integer encodings with at most 16 bits per sample, where a step is large enough for
// dither to matter.
bool takes_dither(int format) {
    const int sub = format & SF_FORMAT_SUBMASK;
    return sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 || sub == SF_FORMAT_PCM_16;
}

// Triangular (TPDF) dither values in steps: the sum of two independent uniform values in
// [-0.5, 0.5), taken from the two 32-bit halves of one splitmix64 output. Fixed seed:
// the same source and gain always give the same copy.
class TpdfDither {
public:
    double next() {
        state_ += 0x9e3779b97f4a7c15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        constexpr double UNIT = 1.0 / 4294967296.0;  // 2^-32
        const double a = static_cast<double>(z >> 32) * UNIT;
        const double b = static_cast<double>(z & 0xffffffffULL) * UNIT;
        return (a - 0.5) + (b - 0.5);
    }

private:
    std::uint64_t state_ = 0x5eed0f0d17e4ULL;
};

// scale_int with `dither` (in steps) added before rounding.
int scale_int_dithered(int sample, double factor, int shift, double dither) {
    const double step = std::ldexp(1.0, shift);
    const double top = std::ldexp(1.0, 31 - shift);
    const double units = std::clamp(std::round(sample / step * factor + dither), -top, top - 1.0);
    return static_cast<int>(units * step);
}

template <typename T, typename Scale>
void copy_blocks(SampleReader& reader, SampleWriter& writer, Scale scale,
                 const std::atomic<bool>* abandon) {
    std::vector<T> block(BLOCK_FRAMES * static_cast<std::size_t>(reader.channels()));
    while (const std::size_t got = reader.read(std::span<T>(block))) {
        if (abandon != nullptr && abandon->load()) throw RunError("write stopped");
        const std::span<T> part(block.data(), got * static_cast<std::size_t>(reader.channels()));
        for (T& s : part)
            s = scale(s);
        writer.write(std::span<const T>(part));
    }
}

// Integers both ways: libsndfile's float read (/2^15) and write (x 2^15-1) are not inverses.
void copy_scaled(SampleReader& reader, SampleWriter& writer, double factor, Dither dither,
                 const std::atomic<bool>* abandon) {
    if (is_float_encoding(reader.format())) {
        // s * 1.0 is s exactly, so 0 dB needs no branch of its own.
        copy_blocks<double>(
            reader, writer, [factor](double s) { return s * factor; }, abandon);
    } else if (factor == 1.0) {
        copy_blocks<int>(
            reader, writer, [](int s) { return s; }, abandon);
    } else if (dither == Dither::tpdf && takes_dither(reader.format())) {
        const int shift = lsb_shift(reader.format());
        TpdfDither noise;
        copy_blocks<int>(
            reader, writer,
            [factor, shift, &noise](int s) {
                return scale_int_dithered(s, factor, shift, noise.next());
            },
            abandon);
    } else {
        const int shift = lsb_shift(reader.format());
        copy_blocks<int>(
            reader, writer, [factor, shift](int s) { return scale_int(s, factor, shift); },
            abandon);
    }
}

std::FILE* open_exclusive(const fs::path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"wbx");
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

// A fresh hidden file beside the target, ".vandrel-<host>-<pid>-XXXXXX.part": short
// whatever the target is called, never a ".wav" name, and recognisable as this
// process's own; removed again unless kept.
class PartFile {
public:
    explicit PartFile(const fs::path& folder) {
        static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::mt19937 rng(std::random_device{}());
        std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
        // Appended, not "." + ...: GCC 12 warns falsely about the operator+ form.
        std::string prefix(1, '.');
        prefix += scratch_prefix();
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix;
            for (int i = 0; i < 6; ++i)
                name += ALPHABET[pick(rng)];
            path_ = folder / path_from_utf8(name + ".part");
            // "x": create exclusively, so a name in use is never taken over.
            if (std::FILE* f = open_exclusive(path_)) {
                std::fclose(f);
                return;
            }
            if (errno != EEXIST) break;
        }
        const std::error_code ec(errno, std::generic_category());
        throw fs::filesystem_error("cannot create a file in the folder", folder, ec);
    }
    ~PartFile() {
        std::error_code ec;
        if (!kept_) fs::remove(path_, ec);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    const fs::path& path() const { return path_; }

    void rename_to(const fs::path& target) {
        fs::rename(path_, target);
        kept_ = true;
    }

private:
    fs::path path_;
    bool kept_ = false;
};

std::string describe(const std::error_code& ec) {
    return ec.message();
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

FileHandle open_for_writing(const fs::path& path) {
#if defined(_WIN32)
    return FileHandle(_wfopen(path.c_str(), L"wb"));
#else
    return FileHandle(std::fopen(path.c_str(), "wb"));
#endif
}

// Flushes the file to disk and closes it; false when either fails.
bool sync_and_close(FileHandle file) {
    bool ok = std::fflush(file.get()) == 0;
#if defined(_WIN32)
    ok = ok && _commit(_fileno(file.get())) == 0;
#else
    ok = ok && fsync(fileno(file.get())) == 0;
#endif
    return std::fclose(file.release()) == 0 && ok;
}

std::ifstream open_for_reading(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw fs::filesystem_error("cannot read", path,
                                   std::error_code(errno, std::generic_category()));
    }
    return in;
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
    return std::uint32_t{u16_at(bytes, at)} | std::uint32_t{u16_at(bytes, at + 2)} << 16;
}

void put_u16(std::string& bytes, std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xff);
    bytes[at + 1] = static_cast<char>(v >> 8);
}

// WAVE_FORMAT_EXTENSIBLE's `fmt ` body: the plain 16 bytes, cbSize (22) at 16,
// wValidBitsPerSample at 18, dwChannelMask at 20 and the SubFormat GUID at 24.
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr std::size_t EXTENSIBLE_SIZE = 40;
constexpr std::size_t CHANNEL_MASK = 20;

bool is_extensible(const std::string& fmt) {
    return fmt.size() >= EXTENSIBLE_SIZE && u16_at(fmt, 0) == FORMAT_EXTENSIBLE;
}

// Writes `bytes` over the file's bytes from `at` and syncs the file.
void patch_file(const fs::path& path, std::uint64_t at, const std::string& bytes) {
#if defined(_WIN32)
    FileHandle file(_wfopen(path.c_str(), L"r+b"));
#else
    FileHandle file(std::fopen(path.c_str(), "r+b"));
#endif
    const bool ok = file && std::fseek(file.get(), static_cast<long>(at), SEEK_SET) == 0 &&
                    std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    if (!ok || !sync_and_close(std::move(file))) {
        throw fs::filesystem_error("cannot write", path,
                                   std::error_code(errno, std::generic_category()));
    }
}

// Gives the copy that libsndfile wrote the source's channel mask, which libsndfile
// replaces by its default when the mask leaves a channel without a speaker (0 for six
// channels comes out as 0x3F, 0x3 for four as 0x33). The copy is in the source's
// container and sample format, so it is extensible when the source is.
void mend_channel_mask(const fs::path& src_path, const fs::path& written) {
    std::ifstream source = open_for_reading(src_path);
    std::ifstream copy = open_for_reading(written);
    const auto source_format = read_format_chunk(source);
    const auto copy_format = read_format_chunk(copy);
    if (!source_format || !copy_format) return;
    const std::string& want = source_format->body;
    const std::string& have = copy_format->body;
    if (is_extensible(want) != is_extensible(have)) {
        VANDREL_WARNING(
            "the copy of %s cannot keep its channel layout: libsndfile wrote its "
            "format %s",
            src_path, is_extensible(have) ? "as extensible" : "without extension");
        return;
    }
    if (!is_extensible(want) || u32_at(want, CHANNEL_MASK) == u32_at(have, CHANNEL_MASK)) return;
    copy.close();
    std::string mask = want.substr(CHANNEL_MASK, 4);
    patch_file(written, copy_format->chunk.offset + 8 + CHANNEL_MASK, mask);
}

// The figures of a `bext` of version 2 or later: int16 in 1/100 LU or dB after the
// 256-byte Description, 32-byte Originator, 32-byte OriginatorReference, 10-byte date,
// 8-byte time, 8-byte TimeReference, 2-byte Version and 64-byte UMID.
constexpr std::size_t BEXT_VERSION = 346;
constexpr std::size_t BEXT_LOUDNESS_VALUE = 412;
constexpr std::size_t BEXT_MAX_TRUE_PEAK = 416;
constexpr std::size_t BEXT_MAX_MOMENTARY = 418;
constexpr std::size_t BEXT_MAX_SHORT_TERM = 420;
constexpr std::int16_t BEXT_NOT_SET = 0x7FFF;

// A `bext` body whose loudness and peak figures are moved by the gain: levels scale
// with the samples, so x dB (or LUFS) of the master is x + gain in the copy, to the
// field's 0.01. The loudness range is a difference of levels and stays. A figure that
// is not set stays so, and one that would leave the field's range becomes not set.
// Nothing when the body has no figures (version 0 or 1) or the gain is 0.
std::optional<std::string> bext_for_gain(const std::string& body, double gain_db) {
    if (body.size() < BEXT_MAX_SHORT_TERM + 2 || u16_at(body, BEXT_VERSION) < 2)
        return std::nullopt;
    const auto shift = static_cast<int>(std::lround(gain_db * 100.0));
    if (shift == 0) return std::nullopt;
    std::string mended = body;
    for (const std::size_t at :
         {BEXT_LOUDNESS_VALUE, BEXT_MAX_TRUE_PEAK, BEXT_MAX_MOMENTARY, BEXT_MAX_SHORT_TERM}) {
        const auto value = static_cast<std::int16_t>(u16_at(body, at));
        if (value == BEXT_NOT_SET) continue;
        const int moved = value + shift;
        const bool fits = moved >= std::numeric_limits<std::int16_t>::min() && moved < BEXT_NOT_SET;
        put_u16(mended, at, static_cast<std::uint16_t>(fits ? moved : BEXT_NOT_SET));
    }
    return mended;
}

std::string chunk_body(std::istream& in, const RiffChunk& chunk) {
    std::string body(chunk.size, '\0');
    in.clear();
    in.seekg(static_cast<std::streamoff>(chunk.offset + 8));
    if (!in.read(body.data(), static_cast<std::streamsize>(body.size()))) {
        throw std::runtime_error("cannot read a chunk of the source");
    }
    return body;
}

// Writes `pieces` from `source` and `copy` into a fresh part file beside `target` and
// renames that onto `target`. A failure or `abandon` leaves no part file behind.
void write_merged(const std::vector<ChunkPiece>& pieces, std::istream& source, std::istream& copy,
                  const fs::path& target, const std::atomic<bool>* abandon) {
    PartFile merged(target.parent_path());
    FileHandle out = open_for_writing(merged.path());
    auto fail = [&target](const char* what) {
        throw fs::filesystem_error(what, target, std::error_code(errno, std::generic_category()));
    };
    if (!out) fail("cannot write");
    try {
        write_riff(pieces, source, copy, out.get(), [abandon] {
            if (abandon != nullptr && abandon->load()) throw RunError("write stopped");
        });
    } catch (const RunError&) {
        throw;
    } catch (const std::runtime_error& e) {
        fail(e.what());
    }
    if (!sync_and_close(std::move(out))) fail("cannot write");
    merged.rename_to(target);
}

const char* const NOT_RIFF = "the master is not a plain RIFF/WAVE file";
const char* const PAST_4_GIB = "with it the copy would exceed the 4 GiB of a RIFF file";
const char* const STALE_ENVELOPE =
    "its peak envelope describes the master's levels, which the gain changes";

// The metadata chunks of the source, in the pieces of the copy or dropped with why;
// `bext` figures moved by the gain.
CopyMetadata take_metadata(std::vector<ChunkPiece>& pieces, std::istream& source, double gain_db) {
    CopyMetadata metadata;
    std::vector<ChunkPiece> taken;
    for (ChunkPiece& p : pieces) {
        if (p.from == ChunkPiece::From::source) {
            if (p.chunk.id == "levl") {
                metadata.dropped.push_back({p.chunk.id, STALE_ENVELOPE});
                continue;
            }
            if (p.chunk.id == "bext" && gain_db < 0.0) {
                p.body = bext_for_gain(chunk_body(source, p.chunk), gain_db);
            }
            metadata.kept.push_back(p.chunk.id);
        }
        taken.push_back(std::move(p));
    }
    pieces = std::move(taken);
    return metadata;
}

// Puts the copy that libsndfile wrote into `written` onto `target`, with the source's
// metadata chunks when asked. Says what became of the metadata.
CopyMetadata deliver(const fs::path& src_path, double gain_db, PartFile& written,
                     const fs::path& target, const CopyOptions& options,
                     const std::atomic<bool>* abandon) {
    std::ifstream source = open_for_reading(src_path);
    std::ifstream copy = open_for_reading(written.path());
    const auto source_chunks = read_riff_chunks(source);
    const auto copy_chunks = read_riff_chunks(copy);

    CopyMetadata metadata;
    std::vector<ChunkPiece> pieces;
    if (options.keep_metadata && (!source_chunks || !copy_chunks)) {
        VANDREL_WARNING("%s is not a plain RIFF/WAVE file: its copy keeps no metadata", src_path);
        if (!source_chunks) {
            for (const std::string& id : foreign_metadata_ids(source))
                metadata.dropped.push_back({id, NOT_RIFF});
        } else {
            for (const RiffChunk& c : *source_chunks)
                if (!describes_samples(c.id)) metadata.dropped.push_back({c.id, PAST_4_GIB});
        }
    } else if (options.keep_metadata) {
        for (const RiffChunk& c : *source_chunks) {
            // A cut `data` chunk is none of the copy's business: its samples come from
            // libsndfile.
            if (c.complete || c.id == "data") continue;
            metadata.dropped.push_back(
                {c.id, fmt::format("the file ends inside it (it starts at byte {})", c.offset)});
        }
        pieces = merge_chunks(*source_chunks, *copy_chunks);
        CopyMetadata taken = take_metadata(pieces, source, gain_db);
        metadata.dropped.insert(metadata.dropped.end(), taken.dropped.begin(), taken.dropped.end());
        if (riff_size(pieces) > MAX_RIFF_SIZE) {
            for (const std::string& id : taken.kept)
                metadata.dropped.push_back({id, PAST_4_GIB});
            pieces.clear();
        } else {
            metadata.kept = std::move(taken.kept);
        }
    }
    for (const DroppedChunk& d : metadata.dropped) {
        VANDREL_WARNING("%s: chunk \"%s\" not kept in the copy: %s", src_path, d.id, d.why);
    }

    // Without a chunk of the source the copy is the one libsndfile wrote.
    const bool merge = std::any_of(pieces.begin(), pieces.end(), [](const ChunkPiece& p) {
        return p.from == ChunkPiece::From::source;
    });
    if (merge) {
        write_merged(pieces, source, copy, target, abandon);
    } else {
        written.rename_to(target);
    }
    return metadata;
}

}  // namespace

fs::path attenuated_target(const fs::path& src_path, const std::string& output_dir) {
    const fs::path folder =
        output_dir.empty() ? src_path.parent_path() : path_from_utf8(output_dir);
    return folder / "ADM" / src_path.filename();
}

RunOutputs::RunOutputs(std::vector<fs::path> sources, std::string_view platform)
    : sources_(std::move(sources)), platform_(platform) {}

std::string RunOutputs::claim_key(const fs::path& target) const {
    const std::string exact = utf8_text(normalised(target));
    if (platform_ != PLATFORM_WINDOWS && platform_ != PLATFORM_MACOS) return exact;
    QString name = QString::fromStdString(exact);
    // macOS file systems also take every Unicode form of a name as the same name.
    if (platform_ == PLATFORM_MACOS) name = name.normalized(QString::NormalizationForm_D);
    return name.toCaseFolded().toStdString();
}

void RunOutputs::claim(const fs::path& target, const fs::path& source) {
    for (const fs::path& listed : sources_) {
        if (same_file(listed, target) && !same_file(listed, source)) {
            throw RunError("the output would overwrite " + utf8_text(listed) +
                           ", a source of this run: " + utf8_text(target));
        }
    }
    const std::string key = claim_key(target);
    for (const auto& [k, earlier] : claims_) {
        // The same name as the folder's file system compares names, or the same file
        // reached another way (a linked folder).
        if ((k == key || same_file(earlier.target, target)) && !same_file(earlier.source, source)) {
            throw RunError("would overwrite the output of " + utf8_text(earlier.source) +
                           " written earlier in this run: " + utf8_text(earlier.target));
        }
    }
    claims_.insert_or_assign(key, Claim{normalised(target), normalised(source)});
}

void RunOutputs::withdraw(const fs::path& target) {
    claims_.erase(claim_key(target));
}

fs::path write_attenuated(const fs::path& src_path, double gain_db, const std::string& output_dir,
                          RunOutputs* outputs, const std::atomic<bool>* abandon, Dither dither) {
    return write_attenuated(src_path, gain_db, output_dir, outputs, abandon,
                            CopyOptions{.dither = dither})
        .path;
}

WrittenCopy write_attenuated(const fs::path& src_path, double gain_db,
                             const std::string& output_dir, RunOutputs* outputs,
                             const std::atomic<bool>* abandon, const CopyOptions& options) {
    WrittenCopy written{attenuated_target(src_path, output_dir), {}};
    const fs::path& target = written.path;
    if (same_file(src_path, target)) {
        throw RunError("the output would overwrite its own source: " + utf8_text(src_path));
    }
    SampleReader reader(src_path);
    if (outputs != nullptr) outputs->claim(target, src_path);
    try {
        const double factor = gain_db < 0.0 ? linear_factor(gain_db) : 1.0;
        fs::create_directories(target.parent_path());
        remove_stale_scratch(target.parent_path(), ".", ".part");
        PartFile part(target.parent_path());
        try {
            SampleWriter writer(part.path(), target_format(reader.format()), reader.channels(),
                                reader.sample_rate());
            if (const auto map = reader.channel_map(); !map.empty()) writer.set_channel_map(map);
            copy_scaled(reader, writer, factor, options.dither, abandon);
            writer.close(SampleWriter::Durability::synced);
        } catch (const SndfileError& e) {
            // The user knows the deliverable, not the hidden file it is written through.
            std::string message = e.what();
            const std::string hidden = utf8_text(part.path());
            if (const auto at = message.find(hidden); at != std::string::npos) {
                message.replace(at, hidden.size(), utf8_text(target));
            }
            throw SndfileError(message);
        }
        mend_channel_mask(src_path, part.path());
        written.metadata = deliver(src_path, gain_db, part, target, options, abandon);
    } catch (...) {
        // Nothing was written: a later source may take the name.
        if (outputs != nullptr) outputs->withdraw(target);
        throw;
    }
    return written;
}

std::optional<std::string> output_folder_problem(const fs::path& folder) {
    std::error_code ec;
    // The folder itself, or the nearest folder above it that exists: the one that must
    // take a new entry.
    fs::path existing = normalised(folder);
    while (!fs::exists(existing, ec) && existing.has_relative_path()) {
        existing = existing.parent_path();
    }
    const bool missing = existing != normalised(folder);
    if (!fs::is_directory(existing, ec)) {
        return utf8_text(existing) + " is not a folder";
    }
    try {
        const PartFile probe(existing);
    } catch (const fs::filesystem_error& e) {
        const std::string why = describe(e.code());
        if (missing) return "cannot create " + utf8_text(folder) + ": " + why;
        return "cannot write into " + utf8_text(folder) + ": " + why;
    }
    return std::nullopt;
}

}  // namespace vandrel
