// vandrel-cli: the command-line front end of the same engine the window runs.

#include <CLI/CLI.hpp>
#include <cmath>
#include <string>

#include "cli/commands.h"
#include "host/log.h"

namespace {

using vandrel::cli::SearchSettings;

// The window's own reasons for refusing a threshold or step. Text that is no number
// passes here and is refused by the conversion that follows.
CLI::Validator number_check(bool (*accept)(double), std::string reason, std::string name) {
    return CLI::Validator(
        [accept, reason](std::string& text) -> std::string {
            double value = 0.0;
            if (!CLI::detail::lexical_cast(text, value)) return "";
            return accept(value) ? "" : reason;
        },
        std::move(name));
}
const CLI::Validator STEP_CHECK =
    number_check([](double v) { return v > 0.0; }, "step must be > 0", "DB > 0");
const CLI::Validator RATE_CHECK =
    number_check([](double v) { return v >= 0.0; }, "clip rate must be >= 0", "N >= 0");

void add_search_options(CLI::App& cmd, SearchSettings& s) {
    cmd.add_option("--sp", s.sp_per_min, "Highest acceptable sample-peak clips per minute")
        ->capture_default_str()
        ->check(RATE_CHECK);
    cmd.add_option("--isp", s.isp_per_min, "Highest acceptable inter-sample-peak clips per minute")
        ->capture_default_str()
        ->check(RATE_CHECK);
    cmd.add_option("--step", s.step, "Attenuation step in dB")
        ->capture_default_str()
        ->check(STEP_CHECK);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Vandrel: finds the attenuation after which a WAV master's AAC encode no longer clips",
        "vandrel-cli"};
    app.require_subcommand(1);
    std::string log_file;
    app.add_option("--log", log_file, "Write the diagnostic log to this file");

    vandrel::cli::MeasureOptions measure;
    auto* measure_cmd = app.add_subcommand(
        "measure", "Print the sample-peak and inter-sample-peak figures of WAV files");
    measure_cmd->add_option("FILE", measure.files, "WAV files")->required();
    measure_cmd->add_flag("--json", measure.json, "Print a JSON array instead of a table");

    vandrel::cli::AnalyzeOptions analyze;
    auto* analyze_cmd =
        app.add_subcommand("analyze", "Find one file's safe gain with the platform's AAC encoder");
    add_search_options(*analyze_cmd, analyze.settings);
    analyze_cmd->add_option("FILE", analyze.file, "WAV file")->required();
    analyze_cmd->add_flag("--json", analyze.json, "Print a JSON report");

    vandrel::cli::RunOptions run;
    auto* run_cmd = app.add_subcommand(
        "run", "Analyze files and folders and write attenuated copies into \"ADM\"");
    add_search_options(*run_cmd, run.settings);
    std::string mode = "album";
    run_cmd->add_option("--mode", mode, "album: one gain for all files; track: a gain per file")
        ->capture_default_str()
        ->check(CLI::IsMember({"album", "track"}));
    run_cmd->add_flag("--dry-run", run.dry_run, "Analyze only; write nothing");
    run_cmd->add_option("--output", run.output_dir,
                        "Folder that receives \"ADM\" (default: beside each source)");
    run_cmd->add_flag("--json", run.json, "Print a JSON report");
    run_cmd->add_option("PATH", run.paths, "WAV files, or folders read one level deep")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        app.exit(e);
        return vandrel::cli::EXIT_USAGE;
    }

    if (!log_file.empty()) vandrel::setup_logging_at(log_file);

    if (*measure_cmd) return vandrel::cli::measure(measure);
    if (*analyze_cmd) return vandrel::cli::analyze(analyze);
    run.album = mode == "album";
    return vandrel::cli::run(run);
}
