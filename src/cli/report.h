#pragma once
// How the command-line tool shows figures: aligned text for people, JSON for scripts.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vandrel {
struct ClipMetrics;
struct Loudness;
}  // namespace vandrel

namespace vandrel::cli {

// A sample peak as "+0.41 dBFS", or "-inf dBFS" for silence.
std::string dbfs_text(double db);

// A 4x-oversampled (true) peak as "+0.41 dBTP", or "-inf dBTP" for silence. The clip
// ceiling is shown in dBTP too: it bounds both kinds of peak.
std::string dbtp_text(double db);

// A level in dB for JSON: minus infinity (silence) becomes null.
nlohmann::json level_json(double db);

// The six figures as a JSON object; a peak of minus infinity becomes null.
nlohmann::json metrics_json(const ClipMetrics& m);

// {"integrated_lufs": x or null for silence, "range_lu": y}.
nlohmann::json loudness_json(const Loudness& l);

// Integrated loudness with one decimal, "-inf" for silence.
std::string lufs_text(double lufs);

// One search iteration: "iter   3  gain -0.30 dB  SP  0.0/min (-0.12 dB, 0)  ISP ...".
std::string iteration_line(int k, double gain_db, const ClipMetrics& m);

// The fields every JSON report starts with: "schema" (1: the layout docs/report.md
// describes) and "tool" (name and version of this program).
nlohmann::json report_head();

// A gain or threshold of the step grid as the decimal it stands for: -3.1, not the
// -3.1000000000000014 that repeated subtraction of 0.1 leaves. Rounds to 1e-9 dB.
double grid_value(double db);

// A report as indented JSON text. Never throws: text that is not valid UTF-8 (a file
// name in another encoding) shows U+FFFD in place of each bad byte.
std::string json_text(const nlohmann::json& report);

// "vandrel-cli: <what>: <reason>" on standard error.
void print_error(const std::string& what, const std::string& reason);
// "vandrel-cli: WARNING: {what}: {reason}" on standard error: something the user should
// know that did not fail the run.
void print_warning(const std::string& what, const std::string& reason);

// Writes `text` to standard error. Never throws: a closed or full standard error loses
// the text but stops nothing.
void write_stderr(std::string_view text);

// Writes and flushes `text` to standard output (a line shown as it comes) without
// throwing. A failed write is remembered and found by finish_report().
void write_stdout(std::string_view text);

// Prints a report with `print` on standard output, then flushes it and makes sure every
// byte arrived. When anything failed (a full disk, a closed standard output, a write
// error) it says so on standard error and returns false: a lost report must not pass
// for a written one.
bool finish_report(const std::function<void()>& print);

}  // namespace vandrel::cli
