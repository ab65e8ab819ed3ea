// vandrel-cli: the command-line front end of the same engine the window runs.

#include <fmt/format.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/report.h"
#include "engine/number.h"
#include "engine/search/search_spec.h"
#include "host/log.h"
#include "host/text.h"
#include "report/table_format.h"

namespace {

using vandrel::cli::SearchSettings;

// A number option: the text must be a finite decimal number as written (the window's
// rule), then pass the window's range check.
void add_number_option(CLI::App& cmd, const std::string& name, double& target,
                       std::optional<std::string> (*problem)(double), const std::string& help,
                       const std::string& unit) {
    cmd.add_option_function<std::string>(
           name, [&target](const std::string& text) { target = *vandrel::parse_number(text); },
           help)
        ->type_name(unit)
        ->default_str(fmt::format("{}", target))
        ->check(CLI::Validator(
            [problem](std::string& text) -> std::string {
                std::string why;
                const auto value = vandrel::parse_number(text, &why);
                if (!value) return why;
                return problem(*value).value_or("");
            },
            ""));
}

constexpr const char* CEILING_HELP =
    "Clip ceiling in dB (<= 0): a sample or 4x-oversampled value above this level counts "
    "as a clip; peaks are still shown relative to full scale";

void add_search_options(CLI::App& cmd, SearchSettings& s, std::string& search) {
    add_number_option(cmd, "--sp", s.spec.sp_per_min, vandrel::rate_problem,
                      "Highest acceptable sample-peak clips per minute", "N");
    add_number_option(cmd, "--isp", s.spec.isp_per_min, vandrel::rate_problem,
                      "Highest acceptable inter-sample-peak clips per minute", "N");
    add_number_option(cmd, "--step", s.spec.step, vandrel::step_problem, "Attenuation step in dB", "DB");
    add_number_option(cmd, "--ceiling", s.spec.ceiling_db, vandrel::ceiling_problem, CEILING_HELP, "DB");
    s.jobs = std::max(1u, std::thread::hardware_concurrency());
    cmd.add_option("--jobs", s.jobs, "Encode/decode pipelines at once (default: the cores)")
        ->capture_default_str()
        ->type_name("N")
        ->check(CLI::Range(std::size_t{1}, std::size_t{256}).description(""));
    cmd.add_option("--search", search,
                   "linear: every step from 0 dB down, as the window; fast: predict, bracket "
                   "and bisect on the same steps, assuming that less gain never clips more")
        ->capture_default_str()
        ->type_name("linear|fast")
        ->check(CLI::IsMember({"linear", "fast"}).description(""));
}

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// Why the log may not be written to `log`, or nothing: the log is emptied when it
// opens, so it must never name a WAV file or any file the run reads (its sources and
// its --gains reports, compared as the file system does), and it must be a file.
std::optional<std::string> log_file_problem(const std::filesystem::path& log,
                                            const std::vector<std::string>& inputs,
                                            const std::vector<std::string>& reports) {
    std::error_code ec;
    if (std::filesystem::is_directory(log, ec)) return "is a folder; the log is a file";
    std::string ext = vandrel::utf8_text(log.extension());
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".wav") return "names a WAV file; the log would replace it";
    for (const auto& file : vandrel::cli::expand_inputs(inputs).files) {
        if (same_file(log, file)) return "is one of the input files";
    }
    for (const auto& input : inputs) {
        if (same_file(log, vandrel::path_from_utf8(input))) return "is one of the inputs";
    }
    for (const auto& report : reports) {
        if (same_file(log, vandrel::path_from_utf8(report)))
            return "is one of the --gains reports, which the run reads";
    }
    return std::nullopt;
}

bool ends_in_json(std::string name) {
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0;
}

// The arguments with one `--gains` per report: the option takes its value and then each
// argument after it that ends in ".json", and stops at the first that does not, so that
// `--gains r.json main instr` reads r.json and runs over the folders main and instr.
std::vector<std::string> one_report_per_gains(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        out.push_back(args[i]);
        if (args[i] == "--") {
            out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        }
        const bool joined = args[i].rfind("--gains=", 0) == 0;
        if (args[i] != "--gains" && !joined) continue;
        if (!joined && i + 1 < args.size()) out.push_back(args[++i]);  // its first value
        while (i + 1 < args.size() && ends_in_json(args[i + 1]) && args[i + 1][0] != '-') {
            out.push_back("--gains");
            out.push_back(args[++i]);
        }
    }
    return out;
}

#if !defined(_WIN32)
// Standard input, output and error, when the caller closed them, are held by the null
// device, so that no file the run opens takes their numbers and no message ends up in
// it. A closed standard error then swallows the messages; a closed standard output is
// held read-only, so that writing the report fails and says so.
void hold_closed_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}
#endif

constexpr const char* VERBS = "measure, analyze, run, help";

constexpr const char* FOOTER = R"(Terms:
  SP    sample peak, in dBFS: the largest sample value of a channel.
  ISP   inter-sample (true) peak, in dBTP: the largest value of the signal
        oversampled 4x, which shows the peaks a decoder's reconstruction reaches
        between samples.
  clip  one sample (SP) or one oversampled value (ISP) above the clip ceiling
        (full scale by default), each channel counted on its own: a single over
        counts once in SP and up to four times in ISP. An integer WAV cannot hold
        a value above full scale, so its own SP clips are 0; it clips once encoded.
  ADM   the folder of attenuated copies made for delivery as Apple Digital
        Masters, created in the output folder or beside each source.

Encode chain of each search step: the source scaled by the gain, as 32-bit float,
encoded at the highest VBR quality and resampled to 44.1 kHz (Linux: ffmpeg with
libfdk_aac, "-ar 44100 -c:a libfdk_aac -vbr 5"; Windows: qaac "--tvbr 127 --rate
44100 --no-delay"; macOS: afconvert "-d aac@44100 -f m4af -u pgcm 2 -b 256000
-q 127 -s 2"), then decoded by ffmpeg to 32-bit float and measured.

Exit status: 0 all files good; 1 a file or the run failed, or was interrupted;
2 usage error; 3 no encoder; 128+N stopped by signal N.
Reports: see "man vandrel-cli" and docs/report.md.)";

// The shared report options of a verb: --format, and --json as its short form.
void add_format_options(CLI::App& cmd, std::string& format) {
    cmd.add_option("--format", format,
                   "table: aligned columns; json: one JSON document; csv, tsv: one row per file "
                   "with a header row")
        ->capture_default_str()
        ->type_name("table|json|csv|tsv")
        ->check(CLI::IsMember({"table", "json", "csv", "tsv"}).description(""));
    cmd.add_flag_callback(
        "--json", [&format] { format = "json"; }, "Same as --format json");
}

// The verb a user meant when the parser found none it knows: the first argument that is
// not an option or the value of a global one.
std::optional<std::string> unknown_verb(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--log") {
            ++i;
            continue;
        }
        if (arg.empty() || arg[0] == '-') continue;
        if (arg == "measure" || arg == "analyze" || arg == "run" || arg == "help") return {};
        return arg;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
#if !defined(_WIN32)
    hold_closed_standard_streams();
#endif
    CLI::App app{
        "Vandrel: finds the attenuation after which a WAV master's AAC encode no longer clips",
        "vandrel-cli"};
    app.require_subcommand(1);
    // Global options are also taken after the verb.
    app.fallthrough();
    app.footer(FOOTER);
    app.set_version_flag("--version", std::string("vandrel-cli ") + VANDREL_VERSION);
    std::string log_file;
    app.add_option("--log", log_file, "Write the diagnostic log to this file")->type_name("FILE");
    bool quiet = false;
    app.add_flag("--quiet,-q", quiet,
                 "Show no progress: only the report and error messages (analyze: no iteration "
                 "lines)");
    auto* help_cmd = app.add_subcommand("help", "Show this help");

    vandrel::cli::MeasureOptions measure;
    auto* measure_cmd = app.add_subcommand(
        "measure",
        "Print the sample-peak (dBFS), true-peak (dBTP) and loudness figures of WAV files");
    measure_cmd->add_option("PATH", measure.files, "WAV files, or folders read one level deep")
        ->type_name("")
        ->required();
    std::string measure_format = "table";
    add_format_options(*measure_cmd, measure_format);
    add_number_option(*measure_cmd, "--ceiling", measure.ceiling_db, vandrel::ceiling_problem,
                      CEILING_HELP, "DB");
    measure_cmd->add_flag("--clips", measure.clips,
                          "List each file's clip events (runs of values above the ceiling) and "
                          "its per-channel figures");
    measure_cmd
        ->add_option("--clip-map", measure.clip_map,
                     "Draw where the one input clips, per channel and over time, as an SVG "
                     "picture in FILE")
        ->type_name("FILE");
    measure_cmd->add_flag("--per-channel", measure.per_channel,
                          "Show each channel's peaks and clip counts under the file's row");
    measure_cmd->add_flag_callback(
        "--no-loudness", [&measure] { measure.loudness = false; },
        "Skip the EBU R128 loudness (integrated LUFS and LRA), which costs time");

    vandrel::cli::AnalyzeOptions analyze;
    auto* analyze_cmd =
        app.add_subcommand("analyze", "Find one file's safe gain with the platform's AAC encoder");
    std::string analyze_search = "linear";
    add_search_options(*analyze_cmd, analyze.settings, analyze_search);
    analyze_cmd->add_option("FILE", analyze.file, "WAV file")->type_name("")->required();
    std::string analyze_format = "table";
    add_format_options(*analyze_cmd, analyze_format);

    vandrel::cli::RunOptions run;
    auto* run_cmd = app.add_subcommand(
        "run", "Analyze files and folders and write attenuated copies into \"ADM\"");
    std::string run_search = "linear";
    add_search_options(*run_cmd, run.settings, run_search);
    run_cmd
        ->add_option("--gains", run.gain_reports,
                     "analyze --json reports: write the files with the gains they found, "
                     "encoding nothing. Takes the arguments after it up to the first whose "
                     "name does not end in .json. Matched by the file path each records (or "
                     "by file name when only one file can be meant); size and settings must "
                     "agree")
        ->type_name("REPORT...")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    std::string mode = "album";
    run_cmd->add_option("--mode", mode, "album: one gain for all files; track: a gain per file")
        ->capture_default_str()
        ->type_name("album|track")
        ->check(CLI::IsMember({"album", "track"}).description(""));
    run_cmd->add_flag("--dry-run", run.dry_run, "Analyze only; write nothing");
    run_cmd->add_flag("--verify", run.verify,
                      "Encode and decode each written copy once more and report the figures of "
                      "what is delivered; a copy above the thresholds fails (with --dry-run: the "
                      "source at its applied gain)");
    run_cmd
        ->add_option("--clip-map", run.clip_map_dir,
                     "Draw where each file clips, at 0 dB and as delivered, as an SVG picture "
                     "in DIR, named after the file")
        ->type_name("DIR");
    run_cmd->add_flag_callback(
        "--no-loudness", [&run] { run.loudness = false; },
        "Skip the sources' loudness (and, with --verify, the decodes'), which costs time");
    std::string dither = "off";
    run_cmd
        ->add_option("--dither", dither,
                     "tpdf: add triangular dither of one step either way before rounding the "
                     "attenuated copies of 8- and 16-bit masters (never at 0 dB, never for "
                     "24-bit, 32-bit or float); off: round only")
        ->capture_default_str()
        ->type_name("off|tpdf")
        ->check(CLI::IsMember({"off", "tpdf"}).description(""));
    CLI::Option* strip = run_cmd->add_flag_callback(
        "--strip-metadata", [&run] { run.keep_metadata = false; },
        "Write copies of the audio alone, without the source's metadata chunks (bext, "
        "LIST/INFO, iXML, cue, ...), which copies keep by default");
    // Copies keep the metadata by default; scripts written when this had to be asked for
    // still pass it.
    run_cmd
        ->add_flag_callback(
            "--keep-metadata", [] {}, "Keep the source's metadata chunks (the default)")
        ->excludes(strip);
    run_cmd
        ->add_option("--output", run.output_dir,
                     "Folder that receives \"ADM\" (default: beside each source)")
        ->type_name("DIR");
    std::string run_format = "table";
    add_format_options(*run_cmd, run_format);
    run_cmd->add_option("PATH", run.paths, "WAV files, or folders read one level deep")
        ->type_name("")
        ->required();

    const std::vector<std::string> args = one_report_per_gains(argc, argv);
    std::vector<const char*> arg_texts;
    for (const auto& a : args)
        arg_texts.push_back(a.c_str());
    try {
        app.parse(static_cast<int>(arg_texts.size()), arg_texts.data());
    } catch (const CLI::Success& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        if (auto verb = unknown_verb(argc, argv)) {
            vandrel::cli::print_error(*verb, std::string("unknown verb; the verbs are ") + VERBS);
            return vandrel::cli::EXIT_USAGE;
        }
        if (app.get_subcommands().empty()) {
            vandrel::cli::print_error("no verb given", std::string("the verbs are ") + VERBS +
                                                           " (vandrel-cli help shows them all)");
            return vandrel::cli::EXIT_USAGE;
        }
        app.exit(e);
        return vandrel::cli::EXIT_USAGE;
    }
    if (*help_cmd) {
        // The whole program's help, not that of the "help" verb itself.
        fmt::print("{}",
                   app.get_formatter()->make_help(&app, "vandrel-cli", CLI::AppFormatMode::Normal));
        return vandrel::cli::EXIT_OK;
    }

    if (!log_file.empty()) {
        std::vector<std::string> inputs = measure.files;
        if (!analyze.file.empty()) inputs.push_back(analyze.file);
        inputs.insert(inputs.end(), run.paths.begin(), run.paths.end());
        if (auto problem =
                log_file_problem(vandrel::path_from_utf8(log_file), inputs, run.gain_reports)) {
            vandrel::cli::print_error("--log " + log_file, *problem);
            return vandrel::cli::EXIT_USAGE;
        }
        vandrel::setup_logging_at(vandrel::path_from_utf8(log_file));
    }

    auto mode_of = [](const std::string& name) {
        return name == "fast" ? vandrel::SearchMode::fast : vandrel::SearchMode::linear;
    };
    analyze.settings.search = mode_of(analyze_search);
    run.settings.search = mode_of(run_search);
    measure.format = vandrel::cli::format_named(measure_format);
    analyze.format = vandrel::cli::format_named(analyze_format);
    run.format = vandrel::cli::format_named(run_format);
    analyze.quiet = run.quiet = quiet;
    if (*measure_cmd) return vandrel::cli::measure(measure);
    if (*analyze_cmd) return vandrel::cli::analyze(analyze);
    run.album = mode == "album";
    run.dither = dither == "tpdf";
    return vandrel::cli::run(run);
}
