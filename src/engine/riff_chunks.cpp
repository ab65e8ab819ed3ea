/*
 * Lists the chunks of a RIFF/WAVE stream, merges a source's list with a copy's into one order, and
 * writes that order out as a new file. The lists hold only ids, offsets and sizes, and write_riff
 * goes back to the streams for the bytes. Both streams must therefore still hold the content their
 * lists were read from. Bodies pass through in blocks, so a large file is never held in memory
 * whole.
 */
#include "engine/riff_chunks.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vandrel {
namespace {

constexpr std::size_t COPY_BLOCK = 1 << 20;
constexpr std::uint64_t HEADER = 8;

std::uint32_t little_endian_u32(const char* bytes) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes);
    return std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 |
           std::uint32_t{b[3]} << 24;
}

std::array<char, 4> little_endian_bytes(std::uint32_t v) {
    return {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
            static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
}

std::uint64_t file_size(std::istream& in) {
    // An earlier read may have left the stream in a failed or end-of-file state, in which the seek
    // and tellg would fail.
    in.clear();
    in.seekg(0, std::ios::end);
    const auto end = in.tellg();
    // tellg gives -1 on failure; as size 0 it makes read_riff_chunks reject the stream as too
    // short.
    return end < 0 ? 0 : static_cast<std::uint64_t>(end);
}

// Header, body and pad byte.
std::uint64_t stored_size(std::uint32_t body) {
    // The sum is 64-bit because HEADER is, so a body near 4 GiB cannot wrap. A 5-byte body takes 8
    // + 5 + 1 = 14 bytes.
    return HEADER + body + (body & 1U);
}

// Chunks tied to the samples as stored: merge_chunks takes these from the copy and drops the
// source's.
bool is_sample_chunk(const std::string& id) {
    return id == "fmt " || id == "fact" || id == "PEAK" || id == "data";
}

void write_bytes(std::FILE* out, const char* bytes, std::size_t n) {
    if (std::fwrite(bytes, 1, n, out) != n) throw std::runtime_error("cannot write the copy");
}

// Copies `n` bytes from `offset` of `in` to `out`, block by block.
void copy_range(std::istream& in, std::uint64_t offset, std::uint64_t n, std::FILE* out,
                const std::function<void()>& between_blocks) {
    std::vector<char> block(static_cast<std::size_t>(std::min<std::uint64_t>(n, COPY_BLOCK)));
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset));
    while (n > 0) {
        // Called before each block, so an exception thrown by it stops the copy within one block.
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
    const std::uint64_t end = std::min(riff_end, size);

    std::vector<RiffChunk> chunks;
    std::uint64_t at = head.size();
    while (at + HEADER <= end) {
        std::array<char, HEADER> header{};
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(header.data(), header.size())) break;
        RiffChunk chunk{std::string(header.data(), 4), at, little_endian_u32(header.data() + 4)};
        chunk.complete = at + HEADER + chunk.size <= end;
        // A chunk cut short is still listed, marked incomplete, and is the last one, as no header
        // can be found after it.
        chunks.push_back(chunk);
        if (!chunk.complete) break;
        // A missing pad byte after the last odd-sized body ends the walk like any end.
        at += stored_size(chunk.size);
    }
    return chunks;
}

// The copy's chunks before its data go where the source's format chunk stood, and its data with
// all that follows where the source's data stood. Source fmt, LIST, data, id3 with copy fmt, fact,
// data gives the copy's fmt and fact, LIST, the copy's data, id3.
std::vector<ChunkPiece> merge_chunks(const std::vector<RiffChunk>& source,
                                     const std::vector<RiffChunk>& copy) {
    const auto copy_data =
        std::find_if(copy.begin(), copy.end(), [](const RiffChunk& c) { return c.id == "data"; });
    std::vector<ChunkPiece> pieces;
    auto take_copy = [&pieces](auto from, auto to) {
        for (auto c = from; c != to; ++c)
            pieces.push_back({ChunkPiece::From::copy, *c});
    };
    bool format_placed = false;
    bool data_placed = false;
    for (const RiffChunk& c : source) {
        // If the source's data comes before any format chunk, the copy's leading chunks go in
        // here, so that they still precede the data.
        const bool format_here = c.id == "fmt " || (c.id == "data" && !format_placed);
        if (format_here && !format_placed) {
            take_copy(copy.begin(), copy_data);
            format_placed = true;
        }
        if (c.id == "data" && !data_placed) {
            take_copy(copy_data, copy.end());
            data_placed = true;
        }
        if (is_sample_chunk(c.id) || !c.complete) continue;
        pieces.push_back({ChunkPiece::From::source, c});
    }
    // A source without a format or data chunk gave no place for these, so they go at the end, in
    // the same order.
    if (!format_placed) take_copy(copy.begin(), copy_data);
    if (!data_placed) take_copy(copy_data, copy.end());
    return pieces;
}

// The value for the RIFF size field, which leaves out the 8 bytes of the RIFF header itself.
// Bodies of 16 and 5 bytes give 4 + 24 + 14 = 42, in a file of 50 bytes.
std::uint64_t riff_size(const std::vector<ChunkPiece>& pieces) {
    std::uint64_t total = 4;  // "WAVE"
    for (const ChunkPiece& p : pieces)
        total += stored_size(p.chunk.size);
    return total;
}

void write_riff(const std::vector<ChunkPiece>& pieces, std::istream& source, std::istream& copy,
                std::FILE* out, const std::function<void()>& between_blocks) {
    const std::uint64_t size = riff_size(pieces);
    // Checked before the first byte goes out, so a result that is too large leaves the output
    // untouched.
    if (size > MAX_RIFF_SIZE) throw std::runtime_error("too large for a RIFF file");
    write_bytes(out, "RIFF", 4);
    write_bytes(out, little_endian_bytes(static_cast<std::uint32_t>(size)).data(), 4);
    write_bytes(out, "WAVE", 4);
    for (const ChunkPiece& p : pieces) {
        std::istream& in = p.from == ChunkPiece::From::source ? source : copy;
        // The offset is that of the chunk's header, so id and size are copied along with the body.
        copy_range(in, p.chunk.offset, HEADER + p.chunk.size, out, between_blocks);
        // Written here instead of copied, since the last odd-sized chunk of a stream may lack its
        // pad byte; riff_size has already counted it.
        if (p.chunk.size & 1U) write_bytes(out, "", 1);
    }
}

}  // namespace vandrel
