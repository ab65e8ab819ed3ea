#pragma once
// A master's facts before any run: its length, rate, sample format, channels, sample and
// true peak and integrated loudness, read once, in a way that can be stopped between
// blocks (the window reads them in the background as files are added).

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

namespace vandrel {

struct MasterFacts {
    double seconds = 0.0;
    int sample_rate = 0;
    std::string sample_format;  // "16-bit", "24-bit", "32-bit float", ...
    int channels = 0;
    double sample_peak_dbfs = 0.0;  // -inf for silence
    double true_peak_dbtp = 0.0;    // 4x oversampled
    double integrated_lufs = 0.0;   // -inf when nothing passes the gate
};

// Reads `wav` once; nothing when `stop` was set before the end. Throws SndfileError when
// it cannot be read.
std::optional<MasterFacts> read_master_facts(const std::filesystem::path& wav,
                                             const std::atomic<bool>* stop = nullptr);

// The facts in three lines: "4:50 · 48000 Hz · 24-bit · 2 channels", "Sample peak -0.01
// dBFS, true peak +0.62 dBTP", "Integrated loudness -9.3 LUFS".
std::string master_facts_text(const MasterFacts& facts);

}  // namespace vandrel
