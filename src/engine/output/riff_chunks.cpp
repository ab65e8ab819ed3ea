/*
 * Turns a WAVE stream into a list of chunk positions and sizes, and builds a new RIFF file from
 * the lists of two such streams. Bodies stay on disk: read_riff_chunks records only ids, offsets
 * and sizes, merge_chunks orders those records into pieces, and write_riff goes back to both
 * streams to copy the bytes. The streams must therefore stay open and unchanged between reading
 * and writing. Two further walkers look for the format chunk and list the ids in other containers.
 * The helpers seek before they read, so no stream position carries over between calls.
 */
#include "engine/output/riff_chunks.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <stdexcept>

namespace vandrel {
namespace {

// One MiB, which also bounds how much is copied between two calls of between_blocks.
constexpr std::size_t COPY_BLOCK = 1 << 20;
// The id and the size field. Its 64-bit type widens the sums it takes part in, so adding a 32-bit
// body size cannot wrap.
constexpr std::uint64_t HEADER = 8;

// Goes through unsigned char because a plain char may be signed, and a byte such as 0x80 would
// then spread its sign over the higher bits. The bytes 24 08 00 00 (hex) give 0x824, or 2084.
std::uint32_t little_endian_u32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

std::array<char, 4> little_endian_bytes(std::uint32_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
            static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}

// Leaves the stream at its end, so callers must seek before reading. A failed tellg counts as size
// 0, which makes the walks below find nothing.
std::uint64_t file_size(std::istream& in) {
    in.clear();
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

// Header, body and pad byte.
std::uint64_t stored_size(std::uint32_t body) {
    // A body of 5 takes 8 + 5 + 1 = 14 bytes, one of 6 also takes 14.
    return HEADER + body + (body & 1U);
}

std::uint32_t big_endian_u32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t{b[3]} | std::uint32_t{b[2]} << 8 | std::uint32_t{b[1]} << 16 |
           std::uint32_t{b[0]} << 24;
}

std::uint64_t little_endian_u64(const char* bytes) {
    return std::uint64_t{little_endian_u32(bytes)} | std::uint64_t{little_endian_u32(bytes + 4)}
                                                         << 32;
}

// `n` bytes at `at`, or nothing when the stream ends before them.
std::optional<std::string> bytes_at(std::istream& in, std::uint64_t at, std::size_t n) {
    std::string bytes(n, '\0');
    // An earlier read past the end leaves the fail bit set, and seekg would then do nothing.
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(bytes.data(), static_cast<std::streamsize>(n))) return std::nullopt;
    return bytes;
}

// Four printable ASCII characters, not starting with a blank: what writers use as ids.
bool plausible_id(const std::string& id) {
    // Bytes above 0x7e fail whether char is signed or not: they are either negative or too large.
    return id.size() == 4 && id[0] != ' ' &&
           std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// A plausible chunk header at `at`: an id as writers make them, and a body that ends
// within `end`.
bool header_at(std::istream& in, std::uint64_t at, std::uint64_t end) {
    // Tested first so that no read is tried for a header that cannot fit.
    if (at + HEADER > end) return false;
    const auto header = bytes_at(in, at, HEADER);
    return header && plausible_id(header->substr(0, 4)) &&
           at + HEADER + little_endian_u32(header->data() + 4) <= end;
}

void write_bytes(std::FILE* out, const char* bytes, std::size_t n) {
    if (std::fwrite(bytes, 1, n, out) != n) throw std::runtime_error("cannot write the copy");
}

// Copies `n` bytes from `offset` of `in` to `out`, block by block.
void copy_range(std::istream& in, std::uint64_t offset, std::uint64_t n, std::FILE* out,
                const std::function<void()>& between_blocks) {
    // Small chunks get a block of their own size instead of a full MiB.
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(n, COPY_BLOCK)));
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    while (n > 0) {
        // Called before the read, so a throw here leaves only whole blocks written.
        between_blocks();
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(n, block.size()));
        if (!in.read(block.data(), static_cast<std::streamsize>(want))) {
            throw std::runtime_error("cannot read a chunk of the source");
        }
        write_bytes(out, block.data(), want);
        n -= want;
    }
}

}  // namespace

bool describes_samples(const std::string& id) {
    return id == "fmt " || id == "fact" || id == "PEAK" || id == "data";
}

std::optional<std::vector<RiffChunk>> read_riff_chunks(std::istream& in) {
    const std::uint64_t size = file_size(in);
    std::array<char, 12> head{};
    in.seekg(0);
    if (size < head.size() || !in.read(head.data(), head.size())) return std::nullopt;
    if (std::string(head.data(), 4) != "RIFF" || std::string(head.data() + 8, 4) != "WAVE") {
        return std::nullopt;
    }
    // A RIFF size beyond the file (a file cut short, or a writer that never came back to
    // set it) says nothing: the file's end is the end then.
    const std::uint64_t riff_end = HEADER + little_endian_u32(head.data() + 4);
    // In a file of 1000 bytes, a RIFF size of 492 ends the walk at byte 500, while 0xFFFFFFFF ends
    // it at 1000.
    const std::uint64_t end = std::min(riff_end, size);

    std::vector<RiffChunk> chunks;
    std::uint64_t at = head.size();
    while (at + HEADER <= end) {
        std::array<char, HEADER> header{};
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(header.data(), header.size())) break;
        RiffChunk chunk{std::string(header.data(), 4), at, little_endian_u32(header.data() + 4)};
        chunk.complete = at + HEADER + chunk.size <= end;
        chunks.push_back(chunk);
        // The position of a following chunk is unknown once a body overruns the end.
        if (!chunk.complete) break;
        at += stored_size(chunk.size);
        // Some writers leave out the pad byte after an odd-sized body; after the last
        // chunk its absence ends the walk like any end.
        if ((chunk.size & 1U) != 0 && !header_at(in, at, end) && header_at(in, at - 1, end)) {
            // A chunk at 100 with a body of 5 puts the next header at 114 with the pad byte and at
            // 113 without it.
            at -= 1;
        }
    }
    return chunks;
}

// Goes by the file's length alone and ignores the RIFF size. Every step advances by at least 8
// bytes, so the walk ends even on sizes of zero.
std::optional<FormatChunk> read_format_chunk(std::istream& in) {
    const std::uint64_t size = file_size(in);
    const auto head = bytes_at(in, 0, 12);
    if (!head || head->substr(8, 4) != "WAVE") return std::nullopt;
    const std::string magic = head->substr(0, 4);
    if (magic != "RIFF" && magic != "RF64" && magic != "BW64") return std::nullopt;
    // The format comes before the samples, so the 64-bit sizes of RF64 never matter here.
    for (std::uint64_t at = 12; at + HEADER <= size;) {
        const auto header = bytes_at(in, at, HEADER);
        if (!header) break;
        const RiffChunk chunk{header->substr(0, 4), at, little_endian_u32(header->data() + 4)};
        if (chunk.id == "data") break;
        if (chunk.id == "fmt ") {
            // A size past the file's end is not to be allocated before the read fails.
            if (chunk.size > size - (at + HEADER)) break;
            auto body = bytes_at(in, at + HEADER, chunk.size);
            if (!body) break;
            return FormatChunk{chunk, std::move(*body)};
        }
        at += stored_size(chunk.size);
    }
    return std::nullopt;
}

std::vector<std::string> foreign_metadata_ids(std::istream& in) {
    const std::uint64_t size = file_size(in);
    const auto head = bytes_at(in, 0, 16);
    if (!head) return {};
    const std::string magic = head->substr(0, 4);
    std::vector<std::string> ids;
    // Adds an id unless it is among the container's own sample chunks. Repeated ids are listed as
    // often as they occur.
    auto listed = [&ids](const std::string& id, std::initializer_list<const char*> samples) {
        if (std::none_of(samples.begin(), samples.end(), [&id](const char* s) { return id == s; }))
            ids.push_back(id);
    };
    if ((magic == "RF64" || magic == "BW64") && head->substr(8, 4) == "WAVE") {
        std::uint64_t data_size = 0;  // from `ds64`, for the `data` chunk's 0xFFFFFFFF
        for (std::uint64_t at = 12; at + HEADER <= size;) {
            const auto header = bytes_at(in, at, HEADER);
            if (!header) break;
            const std::string id = header->substr(0, 4);
            std::uint64_t body = little_endian_u32(header->data() + 4);
            if (id == "ds64") {
                // The 64-bit data size follows the 64-bit RIFF size, hence the 8. The walk must
                // meet this chunk before `data` for the value to be of use.
                if (const auto ds64 = bytes_at(in, at + HEADER, 24)) {
                    data_size = little_endian_u64(ds64->data() + 8);
                }
            }
            if (id == "data" && body == 0xFFFFFFFFULL) body = data_size;
            // Listed before the size is checked, so a chunk cut short by the file's end is still
            // named.
            listed(id, {"ds64", "fmt ", "fact", "PEAK", "data"});
            // A 64-bit size past the file's end ends the walk before the sum wraps.
            if (body >= size - (at + HEADER)) break;
            at += HEADER + body + (body & 1U);
        }
    } else if (magic == "FORM" && (head->substr(8, 4) == "AIFF" || head->substr(8, 4) == "AIFC")) {
        for (std::uint64_t at = 12; at + HEADER <= size;) {
            const auto header = bytes_at(in, at, HEADER);
            if (!header) break;
            const std::uint64_t body = big_endian_u32(header->data() + 4);
            listed(header->substr(0, 4), {"COMM", "SSND", "FVER"});
            // The size has only 32 bits here, so the sum cannot wrap and the loop condition alone
            // ends the walk.
            at += HEADER + body + (body & 1U);
        }
    } else if (magic == "riff") {
        // Sony Wave64: 16-byte GUIDs, sizes of 64 bits that count the 24-byte header,
        // chunks aligned to 8 bytes.
        constexpr std::uint64_t W64_HEADER = 24;
        // The first chunk follows a 16-byte GUID, an 8-byte file size and a second 16-byte GUID.
        for (std::uint64_t at = 40; at + W64_HEADER <= size;) {
            const auto header = bytes_at(in, at, W64_HEADER);
            if (!header) break;
            const std::uint64_t stored = little_endian_u64(header->data() + 16);
            // A size of 0 would leave the position where it is and the loop would never end.
            if (stored < W64_HEADER) break;
            listed(header->substr(0, 4), {"fmt ", "fact", "data"});
            if (stored >= size - at) break;  // also keeps the rounding from wrapping
            // Rounds up to a multiple of 8: 29 becomes 32, and 24 stays 24.
            at += (stored + 7) / 8 * 8;
        }
    }
    return ids;
}

// Splits the copy's list at its `data` and inserts each part once. A source of bext, fmt, LIST,
// data, id3 and a copy of fmt, fact, data give bext, fmt, fact, LIST, data, id3, with fmt, fact
// and data from the copy.
std::vector<ChunkPiece> merge_chunks(const std::vector<RiffChunk>& source,
                                     const std::vector<RiffChunk>& copy) {
    // Without a `data` chunk this is the end of the list, so the first part is the whole copy and
    // the second is empty.
    const auto copy_data =
        std::find_if(copy.begin(), copy.end(), [](const RiffChunk& c) { return c.id == "data"; });
    std::vector<ChunkPiece> pieces;
    auto take_copy = [&pieces](auto from, auto to) {
        for (auto c = from; c != to; ++c)
            pieces.push_back({ChunkPiece::From::copy, *c, std::nullopt});
    };
    bool format_placed = false;
    bool data_placed = false;
    for (const RiffChunk& c : source) {
        // A source whose `data` comes before its `fmt ` places the format here as well, so the
        // copy's samples never precede their format.
        const bool format_here = c.id == "fmt " || (c.id == "data" && !format_placed);
        if (format_here && !format_placed) {
            take_copy(copy.begin(), copy_data);
            format_placed = true;
        }
        if (c.id == "data" && !data_placed) {
            take_copy(copy_data, copy.end());
            data_placed = true;
        }
        // Comes after the placing above, so that even an incomplete `data` of the source marks
        // where the copy's goes.
        if (describes_samples(c.id) || !c.complete) continue;
        pieces.push_back({ChunkPiece::From::source, c, std::nullopt});
    }
    // Whatever the source gave no place for goes at the end, format first, so no chunk of the copy
    // is lost.
    if (!format_placed) take_copy(copy.begin(), copy_data);
    if (!data_placed) take_copy(copy_data, copy.end());
    return pieces;
}

// Leaves out the 8 bytes of the RIFF id and the size field itself. A 16-byte `fmt ` and 5 bytes of
// `data` give 4 + 24 + 14 = 42 for a file of 50 bytes. The 64-bit total can pass MAX_RIFF_SIZE,
// which is how callers detect a file that is too large.
std::uint64_t riff_size(const std::vector<ChunkPiece>& pieces) {
    std::uint64_t total = 4;  // "WAVE"
    for (const ChunkPiece& p : pieces)
        total +=
            p.body ? HEADER + p.body->size() + (p.body->size() & 1U) : stored_size(p.chunk.size);
    return total;
}

void write_riff(const std::vector<ChunkPiece>& pieces, std::istream& source, std::istream& copy,
                std::FILE* out, const std::function<void()>& between_blocks) {
    const std::uint64_t size = riff_size(pieces);
    // Checked before the first byte is written, because the cast below would silently cut off the
    // high bits.
    if (size > MAX_RIFF_SIZE) throw std::runtime_error("too large for a RIFF file");
    write_bytes(out, "RIFF", 4);
    write_bytes(out, little_endian_bytes(static_cast<std::uint32_t>(size)).data(), 4);
    write_bytes(out, "WAVE", 4);
    for (const ChunkPiece& p : pieces) {
        // A replaced body needs a new header: the size comes from the body, and chunk.size is
        // ignored, as in riff_size.
        if (p.body) {
            between_blocks();
            write_bytes(out, p.chunk.id.data(), 4);
            write_bytes(out, little_endian_bytes(static_cast<std::uint32_t>(p.body->size())).data(),
                        4);
            write_bytes(out, p.body->data(), p.body->size());
            if (p.body->size() & 1U) write_bytes(out, "", 1);
            continue;
        }
        std::istream& in = p.from == ChunkPiece::From::source ? source : copy;
        // The stored header directly precedes its body, so one range starting at the chunk's
        // offset covers both.
        copy_range(in, p.chunk.offset, HEADER + p.chunk.size, out, between_blocks);
        // Written here and not copied, since the file it comes from may lack the pad byte, which
        // read_riff_chunks tolerates.
        if (p.chunk.size & 1U) write_bytes(out, "", 1);
    }
}

}  // namespace vandrel
