#pragma once
// Everything measured of one sound file in a single read: clip figures overall and per
// channel, optionally the clip events, the clip map and the loudness.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "engine/clip_metrics.h"
#include "engine/loudness.h"

namespace vandrel {

struct FileMeasureOptions {
    double ceiling_db = 0.0;
    bool loudness = true;
    // Collect clip events, keeping the earliest this many of each kind; none when empty.
    std::optional<std::size_t> keep_events;
    bool clip_map = false;  // bin every over into a ClipMap
};

struct FileMeasurement {
    int sample_rate = 0;
    int channels = 0;
    std::size_t frames = 0;
    ClipMetrics metrics;
    std::vector<ChannelClipMetrics> channel_metrics;
    std::optional<ClipEvents> events;  // when asked for
    std::optional<ClipMap> clip_map;   // when asked for
    std::optional<Loudness> loudness;  // when asked for
};

// Reads the file block by block once, feeding every meter asked for. Throws
// SndfileError when it cannot be read, std::invalid_argument when it has no frames and
// std::runtime_error when loudness is asked for at a rate or channel count that the
// loudness meter refuses (see LoudnessMeter).
FileMeasurement measure_file_fully(const std::filesystem::path& path,
                                   const FileMeasureOptions& options);

}  // namespace vandrel
