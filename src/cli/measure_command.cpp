// vandrel-cli measure: the clip figures and loudness of WAV files, one row each, with
// per-channel figures and clip events beneath a row when asked for.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/report.h"
#include "engine/file_measurement.h"
#include "engine/output/staged_file.h"
#include "engine/samples.h"
#include "host/file_replace.h"
#include "host/text.h"
#include "report/clip_map_svg.h"
#include "report/table_format.h"

namespace vandrel::cli {
namespace {

// Clip events listed per file, in text and JSON; every event is still counted.
constexpr std::size_t EVENTS_SHOWN = 100;

struct Row {
    std::string file;
    double seconds = 0.0;
    FileMeasurement m;
};

std::string duration_text(double seconds) {
    const auto minutes = static_cast<long>(seconds / 60.0);
    return fmt::format("{}:{:05.2f}", minutes, seconds - 60.0 * static_cast<double>(minutes));
}

// h:mm:ss.mmm, the milliseconds cut off rather than rounded up past the event.
std::string timecode_text(double seconds) {
    const auto ms = static_cast<long long>(std::floor(seconds * 1000.0));
    return fmt::format("{}:{:02}:{:02}.{:03}", ms / 3'600'000, ms / 60'000 % 60, ms / 1000 % 60,
                       ms % 1000);
}

bool is_sp(const ClipEvent& e) {
    return e.kind == ClipEvent::Kind::sp;
}

// Where an event starts in seconds: ISP events start between samples.
double start_seconds(const ClipEvent& e, int sample_rate) {
    return static_cast<double>(e.start_oversampled) / (ClipMeter::PHASES * sample_rate);
}

std::string plural(std::int64_t n, const char* one, const char* many) {
    return fmt::format("{} {}", n, n == 1 ? one : many);
}

// "  SP  ch 2  0:01:23.456  (sample 3681409)  3 samples  +0.41 dBFS"
std::string event_line(const ClipEvent& e, int sample_rate) {
    const std::string when = timecode_text(start_seconds(e, sample_rate));
    if (is_sp(e)) {
        return fmt::format("  SP  ch {}  {}  (sample {})  {}  {}", e.channel + 1, when,
                           e.start_frame, plural(e.length, "sample", "samples"),
                           dbfs_text(e.peak_db));
    }
    return fmt::format("  ISP ch {}  {}  (sample {}, value {})  {}  {}", e.channel + 1, when,
                       e.start_frame, e.start_oversampled, plural(e.length, "value", "values"),
                       dbtp_text(e.peak_db));
}

std::vector<ClipEvent> shown_events(const ClipEvents& events) {
    const std::size_t n = std::min(EVENTS_SHOWN, events.kept.size());
    return {events.kept.begin(), events.kept.begin() + static_cast<std::ptrdiff_t>(n)};
}

nlohmann::json events_json(const ClipEvents& events, int sample_rate) {
    nlohmann::json list = nlohmann::json::array();
    for (const ClipEvent& e : shown_events(events)) {
        nlohmann::json j = {{"kind", is_sp(e) ? "sp" : "isp"},
                            {"channel", e.channel + 1},
                            {"start_sample", e.start_frame},
                            {"start_time_s", start_seconds(e, sample_rate)},
                            {"length", e.length},
                            {"peak_db", level_json(e.peak_db)}};
        if (!is_sp(e)) j["start_oversampled"] = e.start_oversampled;
        list.push_back(std::move(j));
    }
    return list;
}

nlohmann::json channels_json(const std::vector<ChannelClipMetrics>& channels) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t ch = 0; ch < channels.size(); ++ch) {
        const ChannelClipMetrics& c = channels[ch];
        list.push_back({{"channel", ch + 1},
                        {"sp_max_db", level_json(c.sp_max_db)},
                        {"isp_max_db", level_json(c.isp_max_db)},
                        {"sp_count", c.sp_count},
                        {"isp_count", c.isp_count}});
    }
    return list;
}

nlohmann::json row_json(const Row& r, const MeasureOptions& options) {
    const FileMeasurement& m = r.m;
    nlohmann::json j;
    put_name(j, "file", r.file);
    j.update(nlohmann::json{{"sample_rate", m.sample_rate},
                            {"channels", m.channels},
                            {"duration_s", r.seconds},
                            {"ceiling_db", options.ceiling_db},
                            {"metrics", metrics_json(m.metrics)},
                            {"channels_detail", channels_json(m.channel_metrics)}});
    if (m.loudness) {
        j["loudness"] = loudness_json(*m.loudness);
    }
    if (m.events) {
        j["clips"] = events_json(*m.events, m.sample_rate);
        j["clip_events"] = {{"sp", m.events->sp}, {"isp", m.events->isp}};
    }
    if (m.clip_map) j["clip_map"] = clip_map_json(*m.clip_map);
    return j;
}

// The table: one row per file; per-channel lines and clip events beneath when asked.
class Table {
public:
    Table(const std::vector<Row>& rows, const MeasureOptions& options) : options_(options) {
        for (const Row& r : rows)
            width_ = std::max(width_, r.file.size());
    }

    void header() const {
        fmt::print("{:<{}}  {:>6}  {:>2}  {:>9}  {:>11}  {:>9}  {:>9}  {:>11}  {:>9}  {:>9}",
                   "FILE", width_, "RATE", "CH", "DURATION", "SAMPLE PEAK", "SP CLIPS", "SP/MIN",
                   "TRUE PEAK", "ISP CLIPS", "ISP/MIN");
        if (options_.loudness) fmt::print("  {:>6}  {:>5}", "LUFS", "LRA");
        fmt::print("\n");
    }

    void row(const Row& r) const {
        const ClipMetrics& m = r.m.metrics;
        fmt::print("{:<{}}  {:>6}  {:>2}  {:>9}  {:>11}  {:>9}  {:>9.1f}  {:>11}  {:>9}  {:>9.1f}",
                   r.file, width_, r.m.sample_rate, r.m.channels, duration_text(r.seconds),
                   dbfs_text(m.sp_max_db), m.sp_count, m.sp_per_min, dbtp_text(m.isp_max_db),
                   m.isp_count, m.isp_per_min);
        if (r.m.loudness) {
            fmt::print("  {:>6}  {:>5.1f}", lufs_text(r.m.loudness->integrated_lufs),
                       r.m.loudness->range_lu);
        }
        fmt::print("\n");
        if (options_.per_channel || options_.clips) channel_lines(r.m.channel_metrics);
        if (r.m.events) event_lines(*r.m.events, r.m.sample_rate);
    }

private:
    // Each channel's peaks and counts under the row's own columns.
    void channel_lines(const std::vector<ChannelClipMetrics>& channels) const {
        for (std::size_t ch = 0; ch < channels.size(); ++ch) {
            const ChannelClipMetrics& c = channels[ch];
            fmt::print("{:<{}}  {:>6}  {:>2}  {:>9}  {:>11}  {:>9}  {:>9}  {:>11}  {:>9}\n",
                       fmt::format("  ch {}", ch + 1), width_, "", "", "", dbfs_text(c.sp_max_db),
                       c.sp_count, "", dbtp_text(c.isp_max_db), c.isp_count);
        }
    }

    static void event_lines(const ClipEvents& events, int sample_rate) {
        const std::vector<ClipEvent> shown = shown_events(events);
        for (const ClipEvent& e : shown)
            fmt::print("{}\n", event_line(e, sample_rate));
        const std::int64_t more = events.sp + events.isp - static_cast<std::int64_t>(shown.size());
        if (more > 0) fmt::print("  ... and {} more events\n", more);
        if (events.sp + events.isp == 0) fmt::print("  no clip events\n");
    }

    const MeasureOptions& options_;
    std::size_t width_ = 4;
};

// One CSV or TSV row per file; a file that could not be measured has only its error.
void print_delimited(const std::vector<std::pair<Row, std::string>>& results, Format format) {
    fmt::print("{}", delimited_row({"file", "sample_rate", "channels", "duration_s", "sp_max_dbfs",
                                    "sp_count", "sp_per_min", "isp_max_dbtp", "isp_count",
                                    "isp_per_min", "integrated_lufs", "range_lu", "error"},
                                   format));
    for (const auto& [r, problem] : results) {
        if (!problem.empty()) {
            std::vector<std::string> row(13);
            row.front() = r.file;
            row.back() = problem;
            fmt::print("{}", delimited_row(row, format));
            continue;
        }
        const ClipMetrics& m = r.m.metrics;
        fmt::print("{}",
                   delimited_row({r.file, std::to_string(r.m.sample_rate),
                                  std::to_string(r.m.channels), number_field(r.seconds),
                                  number_field(m.sp_max_db), std::to_string(m.sp_count),
                                  number_field(m.sp_per_min), number_field(m.isp_max_db),
                                  std::to_string(m.isp_count), number_field(m.isp_per_min),
                                  r.m.loudness ? number_field(r.m.loudness->integrated_lufs) : "",
                                  r.m.loudness ? number_field(r.m.loudness->range_lu) : "", ""},
                                 format));
    }
}

// Measures one input; returns the problem that stops it, or nothing.
std::optional<std::string> measure_input(Row& row, const MeasureOptions& options) {
    if (auto p = wav_input_problem(path_from_utf8(row.file))) return *p;
    FileMeasureOptions what;
    what.ceiling_db = options.ceiling_db;
    what.loudness = options.loudness;
    if (options.clips) what.keep_events = EVENTS_SHOWN;
    what.clip_map = options.clips || !options.clip_map.empty();
    try {
        row.m = measure_file_fully(path_from_utf8(row.file), what);
    } catch (const std::exception& e) {
        return e.what();
    }
    if (row.m.metrics.non_finite) return "holds non-finite samples (NaN or Inf)";
    row.seconds = static_cast<double>(row.m.frames) / row.m.sample_rate;
    return std::nullopt;
}

// Writes the row's clip map as SVG; returns the problem that stops it, or nothing.
std::optional<std::string> write_clip_map(const Row& row, const MeasureOptions& options) {
    const std::string svg = report::clip_map_svg(*row.m.clip_map, row.file, options.ceiling_db);
    try {
        write_file_staged(path_from_utf8(options.clip_map), svg);
    } catch (const std::exception& e) {
        return e.what();
    }
    return std::nullopt;
}

}  // namespace

int measure(const MeasureOptions& options) {
    std::vector<Row> rows;
    std::vector<std::pair<Row, std::string>> results;  // every input, in order, with its problem
    nlohmann::json json_rows = nlohmann::json::array();
    // Folders are read one level deep, as run reads them.
    const ExpandedInputs inputs = expand_inputs(options.files);
    bool failed = !inputs.problems.empty();
    for (const auto& [path, problem] : inputs.problems)
        print_error(path, problem);
    if (!options.clip_map.empty() && inputs.files.size() + inputs.problems.size() != 1) {
        print_error("--clip-map", fmt::format("draws one file, but {} inputs were given",
                                              inputs.files.size() + inputs.problems.size()));
        return EXIT_USAGE;
    }

    for (const auto& input : inputs.files) {
        Row row{utf8_text(input), 0.0, {}};
        if (const auto problem = measure_input(row, options)) {
            failed = true;
            print_error(row.file, *problem);
            nlohmann::json j;
            put_name(j, "file", row.file);
            j["error"] = *problem;
            json_rows.push_back(std::move(j));
            results.emplace_back(std::move(row), *problem);
            continue;
        }
        if (!options.clip_map.empty()) {
            if (const auto problem = write_clip_map(row, options)) {
                failed = true;
                print_error(options.clip_map, *problem);
            }
        }
        json_rows.push_back(row_json(row, options));
        results.emplace_back(row, "");
        rows.push_back(std::move(row));
    }

    const bool written = finish_report([&] {
        if (options.format == Format::json) {
            nlohmann::json report = report_head();
            report["ceiling_db"] = options.ceiling_db;
            report["files"] = std::move(json_rows);
            std::cout << json_text(report) << '\n';
        } else if (options.format == Format::csv || options.format == Format::tsv) {
            print_delimited(results, options.format);
        } else if (!rows.empty()) {
            const Table table(rows, options);
            table.header();
            for (const Row& r : rows)
                table.row(r);
            fmt::print("clips counted above {}\n", dbtp_text(options.ceiling_db));
        }
    });
    return failed || !written ? EXIT_FAILED : EXIT_OK;
}

}  // namespace vandrel::cli
