#pragma once
// The chunk list of a RIFF/WAVE file, and a new RIFF/WAVE file put together from the
// chunks of two others: how a copy that libsndfile wrote gets the master's metadata.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace vandrel {

// One chunk: its four-character id, where its 8-byte header starts, and the body size
// that header declares. A body of odd size is followed by a pad byte.
struct RiffChunk {
    std::string id;
    std::uint64_t offset = 0;
    std::uint32_t size = 0;
    // False when the file (or the RIFF size) ends before the declared body does.
    bool complete = true;
};

// The chunks of a little-endian RIFF/WAVE file in file order; nothing when the file is
// not one (RF64, RIFX, AIFF, W64, ...). The walk ends at the end of the RIFF as its
// size says, or at the end of the file when that comes first; a chunk that runs past
// that end is listed as incomplete and ends the list. Bytes too few for a chunk header
// at the end are not listed. A writer that left out the pad byte after an odd-sized
// body is tolerated: when a plausible chunk header (four printable ASCII characters and
// a size that fits) follows the body directly and none follows the pad byte's place,
// the next chunk starts there.
std::optional<std::vector<RiffChunk>> read_riff_chunks(std::istream& in);

// The first `fmt ` chunk of a RIFF/WAVE, RF64 or BW64 file before its `data`, and its
// body; nothing when the file has none.
struct FormatChunk {
    RiffChunk chunk;
    std::string body;
};
std::optional<FormatChunk> read_format_chunk(std::istream& in);

// The ids of the chunks of a file in a container other than RIFF/WAVE, other than those
// that hold or describe its samples: RF64 and BW64 (all but `ds64`, `fmt `, `fact`,
// `PEAK`, `data`), AIFF and AIFF-C (all but `COMM`, `SSND`, `FVER`) and Sony Wave64 (the
// four characters that begin each GUID, all but those of `fmt `, `fact`, `data`). Empty
// for anything else.
std::vector<std::string> foreign_metadata_ids(std::istream& in);

// One chunk of a file to be written, and the file it comes from; or, when `body` is set,
// the chunk's id with that body in place of the one in its file.
struct ChunkPiece {
    enum class From { source, copy };
    From from = From::source;
    RiffChunk chunk;
    std::optional<std::string> body;
};

// `fmt `, `fact`, `PEAK` and `data`: the chunks that hold or describe the samples, which
// a copy has of its own.
bool describes_samples(const std::string& id);

// The chunks of a copy that keeps its source's metadata: the source's chunks in the
// source's order without its `fmt `, `fact`, `PEAK` and `data`, with the copy's chunks
// before its `data` (its `fmt `, `fact`, `PEAK`) where the source had its first `fmt `,
// and the copy's `data` and anything after it where the source had its first `data`.
// An incomplete chunk of the source is left out.
std::vector<ChunkPiece> merge_chunks(const std::vector<RiffChunk>& source,
                                     const std::vector<RiffChunk>& copy);

// The RIFF size field of a file of these chunks: "WAVE" and every chunk with its pad.
std::uint64_t riff_size(const std::vector<ChunkPiece>& pieces);

// The largest value the RIFF size field holds.
constexpr std::uint64_t MAX_RIFF_SIZE = 0xFFFFFFFFULL;

// Writes a RIFF/WAVE file of `pieces` to `out`: each chunk's header and body as they
// are in `source` or `copy` (or its own body), a zero pad byte after an odd-sized body. Calls
// `between_blocks` before each block it copies, which may throw to stop the write.
// Throws std::runtime_error when a file cannot be read or written.
void write_riff(const std::vector<ChunkPiece>& pieces, std::istream& source, std::istream& copy,
                std::FILE* out, const std::function<void()>& between_blocks);

}  // namespace vandrel
