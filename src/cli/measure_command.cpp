// vandrel-cli measure: the clip figures of WAV files, one row each.

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/report.h"
#include "engine/clip_metrics.h"
#include "engine/samples.h"
#include "host/text.h"

namespace vandrel::cli {
namespace {

struct Row {
    std::string file;
    int sample_rate = 0;
    int channels = 0;
    double seconds = 0.0;
    ClipMetrics metrics;
};

std::string duration_text(double seconds) {
    const auto minutes = static_cast<long>(seconds / 60.0);
    return fmt::format("{}:{:05.2f}", minutes, seconds - 60.0 * static_cast<double>(minutes));
}

}  // namespace

int measure(const MeasureOptions& options) {
    std::vector<Row> rows;
    nlohmann::json json_rows = nlohmann::json::array();
    // Folders are read one level deep, as run reads them.
    const ExpandedInputs inputs = expand_inputs(options.files);
    bool failed = !inputs.problems.empty();
    for (const auto& [path, problem] : inputs.problems)
        print_error(path, problem);

    for (const auto& input : inputs.files) {
        const std::string file = utf8_text(input);
        std::string problem;
        if (auto p = wav_input_problem(path_from_utf8(file))) problem = *p;
        Row row{file, 0, 0, 0.0, {}};
        if (problem.empty()) {
            try {
                const SampleReader info(path_from_utf8(file));
                row.sample_rate = info.sample_rate();
                row.channels = info.channels();
                row.seconds = static_cast<double>(info.frames()) / info.sample_rate();
                row.metrics = measure_file(path_from_utf8(file), options.ceiling_db);
                if (row.metrics.non_finite) problem = "holds non-finite samples (NaN or Inf)";
            } catch (const std::exception& e) {
                problem = e.what();
            }
        }
        if (!problem.empty()) {
            failed = true;
            print_error(file, problem);
            json_rows.push_back({{"file", file}, {"error", problem}});
            continue;
        }
        json_rows.push_back({{"file", file},
                             {"sample_rate", row.sample_rate},
                             {"channels", row.channels},
                             {"duration_s", row.seconds},
                             {"ceiling_db", options.ceiling_db},
                             {"metrics", metrics_json(row.metrics)}});
        rows.push_back(std::move(row));
    }

    if (options.format == Format::json) {
        std::cout << json_text(json_rows) << '\n';
    } else if (!rows.empty()) {
        std::size_t width = 4;
        for (const Row& r : rows)
            width = std::max(width, r.file.size());
        fmt::print("{:<{}}  {:>6}  {:>2}  {:>9}  {:>10}  {:>9}  {:>9}  {:>10}  {:>9}  {:>9}\n",
                   "FILE", width, "RATE", "CH", "DURATION", "SP PEAK", "SP CLIPS", "SP/MIN",
                   "ISP PEAK", "ISP CLIPS", "ISP/MIN");
        for (const Row& r : rows) {
            const ClipMetrics& m = r.metrics;
            fmt::print(
                "{:<{}}  {:>6}  {:>2}  {:>9}  {:>10}  {:>9}  {:>9.1f}  {:>10}  {:>9}  {:>9.1f}\n",
                r.file, width, r.sample_rate, r.channels, duration_text(r.seconds),
                dbfs_text(m.sp_max_db), m.sp_count, m.sp_per_min, dbtp_text(m.isp_max_db),
                m.isp_count, m.isp_per_min);
        }
        fmt::print("clips counted above {}\n", dbtp_text(options.ceiling_db));
    }
    return failed ? EXIT_FAILED : EXIT_OK;
}

}  // namespace vandrel::cli
