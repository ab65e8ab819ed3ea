#include "engine/platform_playback.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vandrel {
namespace {

using Q = Platform::QuietMasters;

// Each platform's default (normal) setting. Spotify's figures were read in its own
// page; the others are the figures commonly quoted for them, which a reader should check
// against the platform's page before relying on them.
const std::array<Platform, 6> PLATFORMS{{
    {"Spotify", -14.0, Q::up_to_peak_limit, -1.0, true,
     "Spotify for Artists: Loudness normalization", "2027-01"},
    {"Apple Music", -16.0, Q::up_to_peak_limit, -1.0, false, "Apple Music: Sound Check", ""},
    {"YouTube", -14.0, Q::left_alone, 0.0, false, "YouTube: loudness normalization", ""},
    {"Amazon Music", -14.0, Q::left_alone, 0.0, false, "Amazon Music: loudness normalization", ""},
    {"TIDAL", -14.0, Q::left_alone, 0.0, true, "TIDAL: loudness normalization", ""},
    {"Deezer", -15.0, Q::left_alone, 0.0, false, "Deezer: audio normalization", ""},
}};

}  // namespace

std::span<const Platform> playback_platforms() {
    return PLATFORMS;
}

Playback playback_on(const Platform& platform, double loudness_lufs, double true_peak_dbtp) {
    Playback p;
    if (std::isfinite(loudness_lufs)) p.gain_db = platform.target_lufs - loudness_lufs;
    if (p.gain_db > 0.0) {
        switch (platform.quiet) {
            case Q::left_alone:
                p.gain_db = 0.0;
                break;
            case Q::up_to_peak_limit:
                p.gain_db = std::clamp(platform.peak_limit_dbtp - true_peak_dbtp, 0.0, p.gain_db);
                break;
            case Q::up_with_limiter:
                break;
        }
    }
    p.true_peak_dbtp = true_peak_dbtp + p.gain_db;
    if (platform.quiet == Q::up_with_limiter && p.gain_db > 0.0)
        p.true_peak_dbtp = std::min(p.true_peak_dbtp, platform.peak_limit_dbtp);
    p.level_lufs = loudness_lufs + p.gain_db;
    return p;
}

PlaybackCost playback_cost(const Platform& platform, double master_lufs, double master_peak_dbtp,
                           double delivered_lufs, double delivered_peak_dbtp) {
    PlaybackCost c;
    c.master = playback_on(platform, master_lufs, master_peak_dbtp);
    c.delivered = playback_on(platform, delivered_lufs, delivered_peak_dbtp);
    if (std::isfinite(master_lufs) && std::isfinite(delivered_lufs))
        c.cost_db = std::max(0.0, c.master.level_lufs - c.delivered.level_lufs);
    return c;
}

}  // namespace vandrel
