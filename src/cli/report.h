#pragma once
// How the command-line tool writes its reports and messages: standard output checked
// to the last byte, messages on standard error that never stop a run.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "report/report_format.h"
#include "report/table_format.h"

namespace vandrel::cli {

using report::clip_map_json;
using report::dbfs_text;
using report::dbtp_text;
using report::delimited_row;
using report::Format;
using report::format_named;
using report::grid_value;
using report::iteration_line;
using report::json_text;
using report::level_json;
using report::loudness_json;
using report::lufs_text;
using report::metrics_json;
using report::name_in;
using report::number_field;
using report::put_name;
using report::report_head;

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
