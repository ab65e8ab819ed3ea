#include "engine/output_writer.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <random>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/gain.h"
#include "engine/run_error.h"
#include "engine/samples.h"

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

template <typename T, typename Scale>
void copy_blocks(SampleReader& reader, SampleWriter& writer, Scale scale) {
    std::vector<T> block(BLOCK_FRAMES * static_cast<std::size_t>(reader.channels()));
    while (const std::size_t got = reader.read(std::span<T>(block))) {
        const std::span<T> part(block.data(), got * static_cast<std::size_t>(reader.channels()));
        for (T& s : part)
            s = scale(s);
        writer.write(std::span<const T>(part));
    }
}

// Integers both ways: libsndfile's float read (/2^15) and write (x 2^15-1) are not inverses.
void copy_scaled(SampleReader& reader, SampleWriter& writer, double factor) {
    if (is_float_encoding(reader.format())) {
        // s * 1.0 is s exactly, so 0 dB needs no branch of its own.
        copy_blocks<double>(reader, writer, [factor](double s) { return s * factor; });
    } else if (factor == 1.0) {
        copy_blocks<int>(reader, writer, [](int s) { return s; });
    } else {
        const int shift = lsb_shift(reader.format());
        copy_blocks<int>(reader, writer,
                         [factor, shift](int s) { return scale_int(s, factor, shift); });
    }
}

std::FILE* open_exclusive(const fs::path& path) {
#if defined(_WIN32)
    return _wfopen(path.c_str(), L"wbx");
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

// A fresh hidden file beside the target, ".<name>.XXXXXX.part", which no ".wav" target
// can be named; removed again unless kept.
class PartFile {
public:
    explicit PartFile(const fs::path& target) {
        static constexpr char ALPHABET[] = "abcdefghijklmnopqrstuvwxyz0123456789";
        std::mt19937 rng(std::random_device{}());
        std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
        std::string prefix(1, '.');
        prefix += target.filename().string();
        prefix += '.';
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = prefix;
            for (int i = 0; i < 6; ++i)
                name += ALPHABET[pick(rng)];
            path_ = target.parent_path() / (name + ".part");
            // "x": create exclusively, so a name in use is never taken over.
            if (std::FILE* f = open_exclusive(path_)) {
                std::fclose(f);
                return;
            }
            if (errno != EEXIST) break;
        }
        const std::error_code ec(errno, std::generic_category());
        throw fs::filesystem_error("cannot create temporary file", path_, ec);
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

}  // namespace

fs::path attenuated_target(const fs::path& src_path, const std::string& output_dir) {
    const fs::path folder = output_dir.empty() ? src_path.parent_path() : fs::path(output_dir);
    return folder / "ADM" / src_path.filename();
}

void RunOutputs::claim(const fs::path& target, const fs::path& source) {
    const auto [it, inserted] = sources_by_target_.emplace(normalised(target), normalised(source));
    if (!inserted && it->second != normalised(source)) {
        throw RunError("would overwrite the output of " + it->second.string() +
                       " written earlier in this run: " + it->first.string());
    }
}

fs::path write_attenuated(const fs::path& src_path, double gain_db, const std::string& output_dir,
                          RunOutputs* outputs) {
    const fs::path target = attenuated_target(src_path, output_dir);
    if (same_file(src_path, target)) {
        throw RunError("the output would overwrite its own source: " + src_path.string());
    }
    SampleReader reader(src_path);
    if (outputs != nullptr) outputs->claim(target, src_path);
    const double factor = gain_db < 0.0 ? linear_factor(gain_db) : 1.0;

    fs::create_directories(target.parent_path());
    PartFile part(target);
    try {
        SampleWriter writer(part.path(), target_format(reader.format()), reader.channels(),
                            reader.sample_rate());
        copy_scaled(reader, writer, factor);
        writer.close(SampleWriter::Durability::synced);
    } catch (const SndfileError& e) {
        // The user knows the deliverable, not the hidden file it is written through.
        std::string message = e.what();
        const std::string hidden = part.path().string();
        if (const auto at = message.find(hidden); at != std::string::npos) {
            message.replace(at, hidden.size(), target.string());
        }
        throw SndfileError(message);
    }
    part.rename_to(target);
    return target;
}

}  // namespace vandrel
