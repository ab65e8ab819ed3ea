#include "engine/output/metadata.h"

#include <fmt/format.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "engine/output/staged_file.h"
#include "engine/run_error.h"
#include "host/log.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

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

}  // namespace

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

MetadataPlan plan_metadata(const fs::path& src_path, std::istream& source, std::istream& copy,
                           double gain_db, bool keep_metadata) {
    const auto source_chunks = read_riff_chunks(source);
    const auto copy_chunks = read_riff_chunks(copy);

    MetadataPlan plan;
    CopyMetadata& metadata = plan.metadata;
    std::vector<ChunkPiece>& pieces = plan.pieces;
    if (keep_metadata && (!source_chunks || !copy_chunks)) {
        VANDREL_WARNING("%s is not a plain RIFF/WAVE file: its copy keeps no metadata", src_path);
        if (!source_chunks) {
            for (const std::string& id : foreign_metadata_ids(source))
                metadata.dropped.push_back({id, NOT_RIFF});
        } else {
            for (const RiffChunk& c : *source_chunks)
                if (!describes_samples(c.id)) metadata.dropped.push_back({c.id, PAST_4_GIB});
        }
    } else if (keep_metadata) {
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
    return plan;
}

void write_merged(const std::vector<ChunkPiece>& pieces, std::istream& source, std::istream& copy,
                  const PartFile& merged, const fs::path& target,
                  const std::atomic<bool>* abandon) {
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
}

}  // namespace vandrel
