/*
 * Measures a file in one pass by handing each block to a clip meter and, if asked, a loudness
 * meter, then gathers their results. The meters are set up before the first block because
 * collection covers only what is fed afterwards.
 */
#include "engine/file_measurement.h"

#include <memory>
#include <span>

#include "engine/samples.h"

namespace vandrel {
namespace {

constexpr std::size_t FILE_BLOCK_FRAMES = 65536;

}  // namespace

FileMeasurement measure_file_fully(const std::filesystem::path& path,
                                   const FileMeasureOptions& options) {
    SampleReader reader(path);
    ClipMeter clips(reader.channels(), options.ceiling_db);
    if (options.keep_events) clips.collect_events(*options.keep_events);
    if (options.clip_map)
        clips.collect_map(static_cast<std::int64_t>(reader.frames()), reader.sample_rate());
    std::unique_ptr<LoudnessMeter> loudness;
    if (options.loudness)
        loudness = std::make_unique<LoudnessMeter>(reader.channels(), reader.sample_rate());

    std::vector<float> block(FILE_BLOCK_FRAMES * static_cast<std::size_t>(reader.channels()));
    // read() gives frames, not samples, and 0 ends the loop. The last block may be short, and
    // first() keeps out samples left over from the block before: 100 stereo frames feed 200
    // floats.
    while (const std::size_t got = reader.read(block)) {
        const auto samples = std::span<const float>(block).first(got * reader.channels());
        clips.feed(samples);
        if (loudness) loudness->feed(samples);
    }

    FileMeasurement m;
    m.sample_rate = reader.sample_rate();
    m.channels = reader.channels();
    m.frames = clips.frames();
    m.metrics = clips.result(reader.sample_rate());
    m.channel_metrics = clips.channel_results();
    if (options.keep_events) m.events = clips.events();
    if (options.clip_map) m.clip_map = clips.clip_map();
    if (loudness) m.loudness = loudness->result();
    return m;
}

}  // namespace vandrel
