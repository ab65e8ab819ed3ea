/*
 * Lays out the time bins of a clip map and turns the overs gathered by a builder into the finished
 * map. The constructor fixes the layout from the expected length, the inline calls in the header
 * then fill the cells, and finish() converts them to decibels and joins neighbouring bins into
 * ranked passages. finish() leaves the builder unchanged.
 */
#include "engine/clip_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <tuple>

#include "engine/decibels.h"

namespace vandrel {
namespace {

// Zero bits, as in a cell without overs, give minus infinity; so does a NaN pattern, which fails
// the comparison.
double level_db(std::uint32_t abs_bits) {
    const double v = std::bit_cast<float>(abs_bits);
    if (v > 1e-12) return decibels_of(v);
    return -std::numeric_limits<double>::infinity();
}

}  // namespace

int ClipMap::bin_count(std::int64_t frames, int sample_rate) {
    if (frames <= 0 || sample_rate <= 0) return 1;
    // Rounds up, so a part second gets its own bin: 100000 frames at 44100 Hz make 3.
    const std::int64_t seconds = (frames + sample_rate - 1) / sample_rate;
    return static_cast<int>(std::clamp<std::int64_t>(seconds, 1, MAX_BINS));
}

std::int64_t ClipMap::bin_frames(std::int64_t frames, int sample_rate) {
    if (frames <= 0 || sample_rate <= 0) return 1;
    const int bins = bin_count(frames, sample_rate);
    if (bins < MAX_BINS) return sample_rate;
    // Rounding up lets MAX_BINS bins reach the end of the file: 48000000 frames make 600 bins of
    // 80000.
    return std::max<std::int64_t>(1, (frames + bins - 1) / bins);
}

double ClipMap::bin_start_seconds(int bin) const {
    return static_cast<double>(frames_per_bin * bin) / sample_rate;
}

double ClipMap::bin_end_seconds(int bin) const {
    const std::int64_t end = std::min(frames, frames_per_bin * (bin + 1));
    return static_cast<double>(end) / sample_rate;
}

ClipMapBuilder::ClipMapBuilder(int channels, std::int64_t frames, int sample_rate)
    : channels_(channels),
      sample_rate_(sample_rate),
      frames_per_bin_(ClipMap::bin_frames(frames, sample_rate)),
      bins_(ClipMap::bin_count(frames, sample_rate)) {
    // The initialisers have already run here; the bin functions return 1 for a rate of 0, so
    // nothing divides by it first.
    if (channels < 1 || sample_rate < 1)
        throw std::invalid_argument("a clip map needs a channel and a sample rate");
    cells_.resize(static_cast<std::size_t>(channels) * static_cast<std::size_t>(bins_));
}

ClipMap ClipMapBuilder::finish(std::int64_t frames) const {
    ClipMap map;
    map.sample_rate = sample_rate_;
    map.channels = channels_;
    map.frames = frames;
    map.frames_per_bin = frames_per_bin_;
    map.bins = bins_;
    map.cells.reserve(cells_.size());
    for (const Cell& c : cells_) {
        map.cells.push_back(
            {c.sp_count, c.isp_count, level_db(c.sp_max_bits), level_db(c.isp_max_bits)});
    }

    // Passages: runs of neighbouring bins with overs in one channel.
    struct Found {
        ClipPassage passage;
        std::uint32_t peak_bits = 0;
    };
    std::vector<Found> found;
    for (int ch = 0; ch < channels_; ++ch) {
        const Cell* row = cells_.data() + static_cast<std::size_t>(ch) * bins_;
        for (int b = 0; b < bins_;) {
            if (row[b].isp_count == 0) {
                ++b;
                continue;
            }
            Found f;
            f.passage.channel = ch;
            const std::int64_t first = row[b].first_over;
            std::int64_t last = first;
            // Moves the outer loop's b past the whole run, so each bin joins one passage at most.
            for (; b < bins_ && row[b].isp_count > 0; ++b) {
                f.peak_bits = std::max(f.peak_bits, row[b].isp_max_bits);
                f.passage.sp_count += row[b].sp_count;
                f.passage.isp_count += row[b].isp_count;
                last = row[b].last_over;
            }
            f.passage.start_frame = first / PHASES;
            // Oversampled indices become whole frames before subtracting: overs from 403 to 410
            // start at frame 100 and span 3 frames.
            f.passage.length_frames = last / PHASES - first / PHASES + 1;
            f.passage.peak_db = level_db(f.peak_bits);
            found.push_back(f);
        }
    }
    // Swapping a and b puts higher peaks and larger counts first; ties go to the earlier start,
    // then the lower channel.
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
        return std::tuple(b.peak_bits, b.passage.isp_count, a.passage.start_frame,
                          a.passage.channel) < std::tuple(a.peak_bits, a.passage.isp_count,
                                                          b.passage.start_frame, b.passage.channel);
    });
    for (std::size_t i = 0; i < found.size() && i < ClipMap::WORST_SHOWN; ++i)
        map.worst.push_back(found[i].passage);
    return map;
}

}  // namespace vandrel
