#include "engine/master_facts.h"

#include <fmt/format.h>
#include <sndfile.h>

#include <cmath>
#include <span>
#include <vector>

#include "engine/clip_metrics.h"
#include "engine/loudness.h"
#include "engine/samples.h"

namespace vandrel {
namespace {

constexpr std::size_t BLOCK_FRAMES = 65536;

std::string format_name(int format) {
    switch (format & SF_FORMAT_SUBMASK) {
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_PCM_S8:
            return "8-bit";
        case SF_FORMAT_PCM_16:
            return "16-bit";
        case SF_FORMAT_PCM_24:
            return "24-bit";
        case SF_FORMAT_PCM_32:
            return "32-bit";
        case SF_FORMAT_FLOAT:
            return "32-bit float";
        case SF_FORMAT_DOUBLE:
            return "64-bit float";
        default:
            return "other format";
    }
}

std::string level(double db, const char* unit) {
    return std::isfinite(db) ? fmt::format("{:+.2f} {}", db, unit) : fmt::format("-inf {}", unit);
}

}  // namespace

std::optional<MasterFacts> read_master_facts(const std::filesystem::path& wav,
                                             const std::atomic<bool>* stop) {
    SampleReader reader(wav);
    MasterFacts facts;
    facts.sample_rate = reader.sample_rate();
    facts.channels = reader.channels();
    facts.sample_format = format_name(reader.format());
    facts.seconds =
        reader.sample_rate() > 0 ? static_cast<double>(reader.frames()) / reader.sample_rate() : 0;
    ClipMeter peaks(reader.channels());
    LoudnessMeter loudness(reader.channels(), reader.sample_rate());
    std::vector<float> block(BLOCK_FRAMES * static_cast<std::size_t>(reader.channels()));
    while (const std::size_t got = reader.read(block)) {
        if (stop != nullptr && stop->load()) return std::nullopt;
        const auto part = std::span<const float>(block).first(got * reader.channels());
        peaks.feed(part);
        loudness.feed(part);
    }
    const ClipMetrics m = peaks.result(reader.sample_rate());
    facts.sample_peak_dbfs = m.sp_max_db;
    facts.true_peak_dbtp = m.isp_max_db;
    facts.integrated_lufs = loudness.result().integrated_lufs;
    return facts;
}

std::string master_facts_text(const MasterFacts& f) {
    const auto total = static_cast<long>(std::lround(f.seconds));
    const std::string integrated = std::isfinite(f.integrated_lufs)
                                       ? fmt::format("{:.1f} LUFS", f.integrated_lufs)
                                       : "-inf LUFS";
    return fmt::format(
        "{}:{:02d} · {} Hz · {} · {} channel{}\nSample peak {}, true peak {}\n"
        "Integrated loudness {}",
        total / 60, total % 60, f.sample_rate, f.sample_format, f.channels,
        f.channels == 1 ? "" : "s", level(f.sample_peak_dbfs, "dBFS"),
        level(f.true_peak_dbtp, "dBTP"), integrated);
}

}  // namespace vandrel
