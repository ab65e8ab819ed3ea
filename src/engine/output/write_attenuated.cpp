#include "engine/output/write_attenuated.h"

#include <sndfile.h>

#include <algorithm>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/gain.h"
#include "engine/output/scaling.h"
#include "engine/output/staged_file.h"
#include "engine/output/targets.h"
#include "engine/run_error.h"
#include "engine/samples.h"
#include "engine/search/gain_grid.h"
#include "engine/source_identity.h"
#include "host/scratch_names.h"
#include "host/text.h"

namespace fs = std::filesystem;

namespace vandrel {
namespace {

std::string landing_message(const fs::path& target, const std::string& why) {
    return "cannot put the copy in place at " + utf8_text(target) + ": " + why;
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

// The part file that holds the whole copy: the one libsndfile wrote into `written`, or,
// with metadata chunks of the source to keep, a second one merging both. Says what
// became of the metadata. Its readers are closed on return, before anything renames the
// part file: Windows renames no file that is open.
std::unique_ptr<PartFile> finish_copy(const fs::path& src_path, double gain_db,
                                      std::unique_ptr<PartFile> written, const fs::path& target,
                                      const CopyOptions& options, const std::atomic<bool>* abandon,
                                      CopyMetadata& metadata) {
    std::ifstream source = open_for_reading(src_path);
    std::ifstream copy = open_for_reading(written->path());
    MetadataPlan plan = plan_metadata(src_path, source, copy, gain_db, options.keep_metadata);
    metadata = std::move(plan.metadata);

    // Without a chunk of the source the copy is the one libsndfile wrote.
    const bool merge = std::any_of(plan.pieces.begin(), plan.pieces.end(), [](const ChunkPiece& p) {
        return p.from == ChunkPiece::From::source;
    });
    if (!merge) return written;
    auto merged = std::make_unique<PartFile>(target.parent_path());
    write_merged(plan.pieces, source, copy, *merged, target, abandon);
    return merged;
}

}  // namespace

fs::path write_attenuated(const fs::path& src_path, double gain_db, const std::string& output_dir,
                          RunOutputs* outputs, const std::atomic<bool>* abandon, Dither dither) {
    return write_attenuated(src_path, gain_db, output_dir, outputs, abandon,
                            CopyOptions{.dither = dither})
        .path;
}

StagedCopy::~StagedCopy() {
    // Not landed: the target stays as it was, and its name is free again.
    if (part_ != nullptr && outputs_ != nullptr) outputs_->withdraw(copy_.path);
}

WrittenCopy StagedCopy::land() {
    try {
        part_->rename_to(copy_.path);
    } catch (const std::system_error& e) {
        throw RunError(landing_message(copy_.path, one_line(e.code().message())));
    }
    part_.reset();
    return std::move(copy_);
}

namespace {

// A landed copy of an album, and what its target held before (nothing when the target
// was new).
struct Landed {
    fs::path target;
    std::unique_ptr<PartFile> before;
};

// Takes the landed copies away again, the latest first: each target back as it was.
// Says what could not be put back.
std::string put_back(std::vector<Landed>& landed) {
    std::string failures;
    for (auto it = landed.rbegin(); it != landed.rend(); ++it) {
        std::error_code ec;
        if (it->before) {
            try {
                it->before->rename_to(it->target);
            } catch (const std::system_error& e) {
                ec = e.code();
            }
        } else {
            fs::remove(it->target, ec);
        }
        if (ec)
            failures += "; " + utf8_text(it->target) + " not put back: " + one_line(ec.message());
    }
    return failures;
}

}  // namespace

std::vector<WrittenCopy> land_together(const std::vector<StagedCopy*>& copies) {
    std::vector<Landed> landed;
    for (std::size_t k = 0; k < copies.size(); ++k) {
        StagedCopy& copy = *copies[k];
        const fs::path& target = copy.target();
        Landed now{target, nullptr};
        try {
            std::error_code ec;
            if (fs::exists(fs::symlink_status(target, ec))) {
                now.before = std::make_unique<PartFile>(target.parent_path());
                now.before->take_from(target);
            }
            copy.part_->rename_to(target);
        } catch (const std::system_error& e) {
            std::error_code ec;
            // Its own target, when it was moved aside, goes back first.
            if (now.before && !fs::exists(fs::symlink_status(target, ec)))
                landed.push_back(std::move(now));
            const std::string failures = put_back(landed);
            throw LandingFailed(k,
                                landing_message(target, one_line(e.code().message())) + failures);
        }
        landed.push_back(std::move(now));
    }
    // Every copy is in place: what the targets held goes with the asides.
    std::vector<WrittenCopy> written;
    for (StagedCopy* copy : copies) {
        copy->part_.reset();
        written.push_back(std::move(copy->copy_));
    }
    return written;
}

WrittenCopy write_attenuated(const fs::path& src_path, double gain_db,
                             const std::string& output_dir, RunOutputs* outputs,
                             const std::atomic<bool>* abandon, const CopyOptions& options) {
    return stage_attenuated(src_path, gain_db, output_dir, outputs, abandon, options).land();
}

StagedCopy stage_attenuated(const fs::path& src_path, double gain_db, const std::string& output_dir,
                            RunOutputs* outputs, const std::atomic<bool>* abandon,
                            const CopyOptions& options) {
    WrittenCopy written{attenuated_target(src_path, output_dir), {}};
    const fs::path target = written.path;
    if (same_file(src_path, target)) {
        throw RunError("the output would overwrite its own source: " + utf8_text(src_path));
    }
    SampleReader reader(src_path);
    if (outputs != nullptr) outputs->claim(target, src_path);
    try {
        const double factor = gain_db < 0.0 ? linear_factor(gain_db) : 1.0;
        fs::create_directories(target.parent_path());
        remove_stale_scratch(target.parent_path(), Scratch::part_file);
        auto part = std::make_unique<PartFile>(target.parent_path());
        // The user knows the deliverable, not the hidden file it is written through.
        const auto naming_target = [&](std::string message) {
            const std::string hidden = utf8_text(part->path());
            for (auto at = message.find(hidden); at != std::string::npos;
                 at = message.find(hidden, at)) {
                message.replace(at, hidden.size(), utf8_text(target));
            }
            return message;
        };
        try {
            {
                SampleWriter writer(part->path(), target_format(reader.format()), reader.channels(),
                                    reader.sample_rate());
                if (const auto map = reader.channel_map(); !map.empty())
                    writer.set_channel_map(map);
                const CopyRead read = copy_scaled(reader, writer, factor, options.dither, abandon);
                if (options.audio_hash && read.audio_hash != *options.audio_hash)
                    throw RunError(changed_source_message(src_path));
                // A gain found for another file (the album's) or taken from a report can
                // still leave nothing of this one; dither noise is not the music.
                if (copy_would_be_silent(read.peak, reader.format(), factor))
                    throw would_silence_error(gain_db);
                writer.close(SampleWriter::Durability::synced);
            }
            mend_channel_mask(src_path, part->path());
            part = finish_copy(src_path, gain_db, std::move(part), target, options, abandon,
                               written.metadata);
        } catch (const SndfileError& e) {
            throw SndfileError(naming_target(one_line(e.what())));
        } catch (const std::system_error& e) {
            throw RunError(naming_target(one_line(e.what())));
        }
        return StagedCopy(std::move(part), std::move(written), outputs);
    } catch (...) {
        // Nothing was written: a later source may take the name.
        if (outputs != nullptr) outputs->withdraw(target);
        throw;
    }
}

}  // namespace vandrel
