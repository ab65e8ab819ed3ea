#pragma once
// Where a decoded file clips: per channel and per time bin, the count of values above
// the clip ceiling and the highest of them, for sample peaks (SP) and inter-sample
// peaks (ISP), plus the worst passages. Filled by the clip meter as it finds overs (see
// ClipMeter::collect_map), so it costs no pass of its own.

#include <cstdint>
#include <limits>
#include <vector>

namespace vandrel {

// One bin of one channel. The levels are those of the overs alone: a bin without overs
// has counts of 0 and levels of minus infinity.
struct ClipMapBin {
    std::int64_t sp_count = 0;   // samples above the ceiling
    std::int64_t isp_count = 0;  // oversampled values above it, the samples included
    double sp_max_db = -std::numeric_limits<double>::infinity();   // dBFS
    double isp_max_db = -std::numeric_limits<double>::infinity();  // dBTP

    bool clips() const { return isp_count > 0; }  // every SP over is an ISP over too
    friend bool operator==(const ClipMapBin&, const ClipMapBin&) = default;
};

// A stretch of one channel that clips: neighbouring bins with overs, from the first
// over to the last.
struct ClipPassage {
    int channel = 0;                 // 0-based
    std::int64_t start_frame = 0;    // the frame of the first over (an ISP over lies after it)
    std::int64_t length_frames = 0;  // up to and including the frame of the last over
    double peak_db = 0.0;            // the highest over, dBTP
    std::int64_t sp_count = 0;
    std::int64_t isp_count = 0;

    friend bool operator==(const ClipPassage&, const ClipPassage&) = default;
};

struct ClipMap {
    static constexpr int MAX_BINS = 600;
    static constexpr std::size_t WORST_SHOWN = 3;

    int sample_rate = 0;
    int channels = 0;
    std::int64_t frames = 0;          // of the file
    std::int64_t frames_per_bin = 0;  // the last bin may hold fewer
    int bins = 0;
    std::vector<ClipMapBin> cells;   // channel by channel: cells[channel * bins + bin]
    std::vector<ClipPassage> worst;  // the highest peaks first, at most WORST_SHOWN

    const ClipMapBin& at(int channel, int bin) const {
        return cells[static_cast<std::size_t>(channel) * static_cast<std::size_t>(bins) +
                     static_cast<std::size_t>(bin)];
    }
    bool clean() const { return worst.empty(); }  // no channel clips anywhere
    double bin_start_seconds(int bin) const;
    double bin_end_seconds(int bin) const;  // the file's end for the last bin

    // MAX_BINS bins across the file, or one per second when it is shorter than
    // MAX_BINS seconds (the last bin then holds the rest); at least one bin.
    static int bin_count(std::int64_t frames, int sample_rate);
    static std::int64_t bin_frames(std::int64_t frames, int sample_rate);
};

// Collects a ClipMap from the overs a clip meter finds, with all its storage set aside
// up front: nothing is allocated while overs come in.
class ClipMapBuilder {
public:
    // `frames` is the length expected; overs past it fall into the last bin.
    ClipMapBuilder(int channels, std::int64_t frames, int sample_rate);

    // A sample above the ceiling; `abs_bits` is the bit pattern of its magnitude.
    void sp_over(int channel, std::int64_t frame, std::uint32_t abs_bits) {
        Cell& c = cell(channel, frame);
        ++c.sp_count;
        if (abs_bits > c.sp_max_bits) c.sp_max_bits = abs_bits;
    }
    // An oversampled value above the ceiling, at 4 * frame + phase.
    void isp_over(int channel, std::int64_t oversampled, std::uint32_t abs_bits) {
        Cell& c = cell(channel, oversampled / PHASES);
        ++c.isp_count;
        if (abs_bits > c.isp_max_bits) c.isp_max_bits = abs_bits;
        if (c.isp_count == 1) c.first_over = oversampled;
        c.last_over = oversampled;
    }

    // The map of the file as `frames` long, the worst passages picked.
    ClipMap finish(std::int64_t frames) const;

private:
    static constexpr int PHASES = 4;
    struct Cell {
        std::int64_t sp_count = 0;
        std::int64_t isp_count = 0;
        std::uint32_t sp_max_bits = 0;
        std::uint32_t isp_max_bits = 0;
        std::int64_t first_over = 0;  // oversampled indices
        std::int64_t last_over = 0;
    };
    Cell& cell(int channel, std::int64_t frame) {
        // Overs come in order and crowd together: the bin of the last one is kept, so
        // that most overs cost no division.
        if (frame < bin_first_ || frame >= bin_end_) {
            bin_ = frame / frames_per_bin_;
            if (bin_ >= bins_) bin_ = bins_ - 1;
            bin_first_ = bin_ * frames_per_bin_;
            bin_end_ = bin_ == bins_ - 1 ? INT64_MAX : bin_first_ + frames_per_bin_;
        }
        return cells_[static_cast<std::size_t>(channel) * static_cast<std::size_t>(bins_) +
                      static_cast<std::size_t>(bin_)];
    }

    int channels_;
    int sample_rate_;
    std::int64_t frames_per_bin_;
    int bins_;
    std::vector<Cell> cells_;
    std::int64_t bin_ = 0;  // the bin of the last over, from frame bin_first_ to bin_end_
    std::int64_t bin_first_ = 0;
    std::int64_t bin_end_ = 0;
};

}  // namespace vandrel
