#include "engine/output_writer.h"

#include <sndfile.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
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
#include "engine/riff_chunks.h"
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

std::optional<std::vector<RiffChunk>> chunks_of(std::ifstream& in, const fs::path& path) {
    if (!in) {
        throw fs::filesystem_error("cannot read", path,
                                   std::error_code(errno, std::generic_category()));
    }
    return read_riff_chunks(in);
}

// Warns about a chunk of the source that its end cuts off; a cut `data` chunk is none of
// the copy's business, its samples come from libsndfile.
void warn_if_cut(const std::vector<RiffChunk>& chunks, const fs::path& src_path) {
    if (chunks.empty() || chunks.back().complete || chunks.back().id == "data") return;
    VANDREL_WARNING(
        "%s ends inside its chunk \"%s\" (at byte %d): its copy keeps the "
        "metadata before it",
        src_path, chunks.back().id, chunks.back().offset);
}

// Writes `pieces` from `source` and `copy` into a fresh part file beside `target` and
// renames that onto `target`. A failure or `abandon` leaves no part file behind.
void write_merged(const std::vector<ChunkPiece>& pieces, std::ifstream& source, std::ifstream& copy,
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

// Puts the copy that libsndfile wrote into `written`, with the chunks of the source
// that carry metadata, onto `target`. False, after a warning naming the source, when
// they cannot be kept: the caller then delivers `written` as it is.
bool deliver_with_metadata(const fs::path& src_path, const PartFile& written,
                           const fs::path& target, const std::atomic<bool>* abandon) {
    std::ifstream source(src_path, std::ios::binary);
    std::ifstream copy(written.path(), std::ios::binary);
    const auto source_chunks = chunks_of(source, src_path);
    const auto copy_chunks = chunks_of(copy, target);
    if (!source_chunks || !copy_chunks) {
        VANDREL_WARNING("%s is not a plain RIFF/WAVE file: its copy keeps no metadata", src_path);
        return false;
    }
    warn_if_cut(*source_chunks, src_path);
    const std::vector<ChunkPiece> pieces = merge_chunks(*source_chunks, *copy_chunks);
    if (riff_size(pieces) > MAX_RIFF_SIZE) {
        VANDREL_WARNING(
            "the copy of %s with its metadata would exceed the 4 GiB of a RIFF file: "
            "it keeps no metadata",
            src_path);
        return false;
    }
    write_merged(pieces, source, copy, target, abandon);
    return true;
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
                            CopyOptions{.dither = dither});
}

fs::path write_attenuated(const fs::path& src_path, double gain_db, const std::string& output_dir,
                          RunOutputs* outputs, const std::atomic<bool>* abandon,
                          const CopyOptions& options) {
    const fs::path target = attenuated_target(src_path, output_dir);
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
        if (!options.keep_metadata || !deliver_with_metadata(src_path, part, target, abandon)) {
            part.rename_to(target);
        }
    } catch (...) {
        // Nothing was written: a later source may take the name.
        if (outputs != nullptr) outputs->withdraw(target);
        throw;
    }
    return target;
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
