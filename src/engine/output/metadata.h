#pragma once
// The source's metadata in its attenuated copy: the copy's `fmt ` mended to the source's
// channel layout, and the source's other chunks merged around the copy's samples, their
// level figures moved by the gain. See write_attenuated for what is kept and dropped.

#include <atomic>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

#include "engine/output/riff_chunks.h"
#include "engine/output/staged_file.h"

namespace vandrel {

// A chunk of the source that its copy does not carry, and why.
struct DroppedChunk {
    std::string id;
    std::string why;
    bool operator==(const DroppedChunk&) const = default;
};

// What became of the source's metadata chunks: every chunk but `fmt `, `fact`, `PEAK`
// and `data`, which the copy has of its own. Both empty when the copy keeps no metadata
// by request.
struct CopyMetadata {
    std::vector<std::string> kept;  // ids, in the copy's order
    std::vector<DroppedChunk> dropped;
};

// Gives the copy that libsndfile wrote into `written` the source's channel mask, which
// libsndfile replaces by its default when the mask leaves a channel without a speaker
// (0 for six channels comes out as 0x3F, 0x3 for four as 0x33). The copy is in the
// source's container and sample format, so it is extensible when the source is.
void mend_channel_mask(const std::filesystem::path& src_path, const std::filesystem::path& written);

// The chunks of a copy that keeps its source's metadata, and what became of that.
struct MetadataPlan {
    CopyMetadata metadata;
    // None from the source when the copy is to be the file libsndfile wrote.
    std::vector<ChunkPiece> pieces;
};

// What the copy of `src_path` (read as `source`) keeps of its metadata, `copy` being the
// file libsndfile wrote: its pieces, with a `bext`'s figures moved by `gain_db`, and
// the chunks dropped with why, each logged as a warning. Nothing without `keep_metadata`.
MetadataPlan plan_metadata(const std::filesystem::path& src_path, std::istream& source,
                           std::istream& copy, double gain_db, bool keep_metadata);

// Writes `pieces` from `source` and `copy` into `merged` (a fresh part file beside
// `target`, which failures name) and syncs it. On a failure or `abandon` (RunError
// "write stopped") the part file is left for its owner to remove.
void write_merged(const std::vector<ChunkPiece>& pieces, std::istream& source, std::istream& copy,
                  const PartFile& merged, const std::filesystem::path& target,
                  const std::atomic<bool>* abandon);

}  // namespace vandrel
