#include "cli/passage_command.h"

#include <fmt/format.h>
#include <sndfile.h>

#include <CLI/CLI.hpp>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "cli/commands.h"
#include "cli/interrupt.h"
#include "cli/report.h"
#include "engine/clip_metrics.h"
#include "engine/gain.h"
#include "engine/number.h"
#include "engine/passage.h"
#include "engine/run_error.h"
#include "engine/samples.h"
#include "host/text.h"
#include "toolchain/discovery.h"

namespace fs = std::filesystem;

namespace vandrel::cli {
namespace {

// One file the verb writes: what it holds, and its figures over the span.
struct Written {
    std::string name;   // "master", "aac decode", "aac difference"
    std::string codec;  // empty for the master
    fs::path path;
    int sample_rate = 0;
    std::size_t frames = 0;
    ClipMetrics metrics;
};

// The part every file's name begins with: "Song at 83.500 s", and the gain when it is
// not 0 dB ("Song at 83.500 s -1.50 dB"), so that passages at other places or gains
// lie side by side.
std::string name_prefix(const PassageOptions& o, double at_s) {
    std::string prefix =
        utf8_text(path_from_utf8(o.file).stem()) + fmt::format(" at {:.3f} s", at_s);
    if (o.gain_db < 0.0) prefix += " " + gain_text(o.gain_db);
    return prefix;
}

// Writes one signal as a 32-bit float WAV; a file that cannot be written whole is
// removed again and the failure thrown.
void write_signal(const fs::path& path, const PassageSignal& s, int channels, int rate) {
    try {
        SampleWriter writer(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, channels, rate);
        writer.write(std::span<const float>(s.samples));
        writer.close(SampleWriter::Durability::synced);
    } catch (...) {
        std::error_code ec;
        fs::remove(path, ec);
        throw;
    }
}

std::string table_text(const PassageOptions& o, const std::vector<Written>& files) {
    std::string text = fmt::format("{}: {} s from {}, gain {}\n", o.file,
                                   fmt::format("{:.3f}", o.length_s), o.at, gain_text(o.gain_db));
    text += fmt::format("{:<20}  {:>6}  {:>12}  {:>12}  {:>6}  {:>6}  {}\n", "SIGNAL", "RATE",
                        "SAMPLE PEAK", "TRUE PEAK", "SP", "ISP", "FILE");
    for (const Written& w : files) {
        text +=
            fmt::format("{:<20}  {:>6}  {:>12}  {:>12}  {:>6}  {:>6}  {}\n", w.name, w.sample_rate,
                        dbfs_text(w.metrics.sp_max_db), dbtp_text(w.metrics.isp_max_db),
                        w.metrics.sp_count, w.metrics.isp_count, utf8_text(w.path));
    }
    return text;
}

nlohmann::json json_of(const PassageOptions& o, double at_s, const std::vector<Written>& files) {
    nlohmann::json report = {
        {"schema", 1}, {"at_s", at_s}, {"length_s", o.length_s}, {"gain_db", o.gain_db}};
    put_name(report, "file", o.file);
    nlohmann::json signals = nlohmann::json::array();
    for (const Written& w : files) {
        nlohmann::json s = {{"signal", w.name},
                            {"codec", w.codec.empty() ? nlohmann::json() : nlohmann::json(w.codec)},
                            {"sample_rate", w.sample_rate},
                            {"frames", w.frames},
                            {"metrics", metrics_json(w.metrics)}};
        put_name(s, "path", utf8_text(w.path));
        signals.push_back(std::move(s));
    }
    report["signals"] = std::move(signals);
    return report;
}

// Encodes the passage through each codec and writes its files: the master once per rate
// the decodes come at, then each codec's decode and difference.
std::vector<Written> write_passages(const PassageOptions& o, double at_s,
                                    const std::vector<std::string>& codecs,
                                    const EncodeChain& tools) {
    const fs::path dir = path_from_utf8(o.write_dir);
    fs::create_directories(dir);
    const std::string prefix = name_prefix(o, at_s);
    const int source_rate = SampleReader(path_from_utf8(o.file)).sample_rate();
    std::vector<Written> files;
    std::vector<int> master_rates;
    const auto add = [&](const std::string& name, const std::string& codec, const PassageSignal& s,
                         const Passage& p) {
        const fs::path path = dir / path_from_utf8(prefix + " " + name + ".wav");
        write_signal(path, s, p.channels, p.sample_rate);
        files.push_back({name, codec, path, p.sample_rate, s.frames,
                         measure_metrics(s.samples, p.channels, p.sample_rate)});
    };
    for (const std::string& codec : codecs) {
        const Passage p =
            encode_passage({path_from_utf8(o.file), at_s, o.length_s, codec, o.gain_db}, tools,
                           &run_control().current_proc);
        if (std::find(master_rates.begin(), master_rates.end(), p.sample_rate) ==
            master_rates.end()) {
            master_rates.push_back(p.sample_rate);
            add(p.sample_rate == source_rate ? "master"
                                             : fmt::format("master {} Hz", p.sample_rate),
                "", p.master, p);
        }
        add(codec + " decode", codec, p.decoded, p);
        add(codec + " difference", codec, p.difference, p);
    }
    return files;
}

}  // namespace

std::optional<double> parse_time(std::string_view text) {
    double seconds = 0.0;
    int parts = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = text.find(':', start);
        const std::string_view part = text.substr(
            start, colon == std::string_view::npos ? std::string_view::npos : colon - start);
        const auto value = parse_number(part);
        if (!value || *value < 0.0 || part.empty() || part.front() == '+' || part.front() == '-')
            return std::nullopt;
        const bool last = colon == std::string_view::npos;
        // Hours and minutes are whole; what follows a colon is under 60.
        if (!last && *value != std::floor(*value)) return std::nullopt;
        if (parts > 0 && *value >= 60.0) return std::nullopt;
        seconds = seconds * 60.0 + *value;
        ++parts;
        if (last) break;
        if (parts == 3) return std::nullopt;
        start = colon + 1;
    }
    return seconds;
}

CLI::App* add_passage_verb(CLI::App& app, PassageOptions& options) {
    auto* cmd = app.add_subcommand(
        "passage",
        "Encode and decode one passage of a master as a run does, and write the master, each "
        "decode and their difference as 32-bit float WAV files");
    cmd->add_option("FILE", options.file, "WAV file")->type_name("")->required();
    cmd->add_option("--at", options.at,
                    "Where the passage begins: seconds, m:ss.fff or h:mm:ss.fff")
        ->type_name("TIME")
        ->required()
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                return parse_time(text) ? "" : "not a time (83.5, 1:23.500 or 1:01:23.5)";
            },
            ""));
    cmd->add_option("--length", options.length_s, "The passage's length in seconds")
        ->capture_default_str()
        ->type_name("S")
        ->check(CLI::Range(0.001, 600.0).description(""));
    cmd->add_option("--codec", options.codecs,
                    "The codecs to encode with, as a list (aac,mp3); vandrel-cli codecs lists "
                    "them")
        ->capture_default_str()
        ->type_name("C");
    cmd->add_option("--gain", options.gain_db,
                    "The gain in dB (0 or below) applied to the master before the encode, as a "
                    "run applies it; the master file is written at the same gain")
        ->capture_default_str()
        ->type_name("DB")
        ->check(CLI::Range(-120.0, 0.0).description(""));
    cmd->add_option("--write", options.write_dir, "The folder the WAV files are written to")
        ->type_name("DIR")
        ->required();
    cmd->add_option("--format", options.format, "table: aligned columns; json: one JSON document")
        ->capture_default_str()
        ->type_name("table|json")
        ->check(CLI::IsMember({"table", "json"}).description(""));
    cmd->add_flag_callback(
        "--json", [&options] { options.format = "json"; }, "Same as --format json");
    return cmd;
}

int passage(const PassageOptions& options) {
    std::vector<std::string> codecs;
    try {
        codecs = parse_codec_list(options.codecs);
    } catch (const std::invalid_argument& e) {
        print_error("--codec", e.what());
        return EXIT_USAGE;
    }
    CodecPlan plan;
    plan.searched = codecs;
    EncodeChain tools;
    if (auto status = refuse_codec_plan(plan, true, tools.encoder)) return *status;
    tools.ffmpeg = find_ffmpeg();
    const double at_s = *parse_time(options.at);
    std::vector<Written> files;
    try {
        const StopScope stoppable;
        files = write_passages(options, at_s, codecs, tools);
    } catch (const ToolCancelled&) {
        exit_if_stopped();
        print_error(options.file, "interrupted");
        return EXIT_FAILED;
    } catch (const std::exception& e) {
        exit_if_stopped();
        print_error(options.file, e.what());
        return EXIT_FAILED;
    }
    const bool written = finish_report([&] {
        if (options.format == "json")
            write_stdout(json_text(json_of(options, at_s, files)) + "\n");
        else
            write_stdout(table_text(options, files));
    });
    return written ? EXIT_OK : EXIT_FAILED;
}

}  // namespace vandrel::cli
