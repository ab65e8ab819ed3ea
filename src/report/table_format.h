#pragma once
// The shapes a verb's report can take, and the rows of the delimited ones.

#include <string>
#include <string_view>
#include <vector>

namespace vandrel::report {

enum class Format {
    table,  // aligned columns for people
    json,   // one JSON document (see docs/report.md)
    csv,    // comma-separated rows with a header row, quoted as spreadsheets expect
    tsv,    // tab-separated rows with a header row
};

// The format named by `--format` ("table", "json", "csv" or "tsv").
Format format_named(const std::string& name);

// One row of a CSV or TSV report, ending in a line break. CSV fields that hold a comma,
// a quote or a line break are quoted, quotes doubled; a TSV field has its tabs and line
// breaks replaced by spaces, since TSV has no quoting. A field that begins with = + - or
// @ and is not a number gets a leading ' (inside the quotes in CSV), so that a
// spreadsheet shows it as text instead of running it as a formula.
std::string delimited_row(const std::vector<std::string>& fields, Format format);

// `text` with its control characters shown as escapes ("\n", "\r", "\t", "\x1b"), for
// text that a terminal or an aligned table shows: a line break in a file name must not
// make a row of its own.
std::string printable(std::string_view text);

// A number for a CSV or TSV field: shortest text that reads back the same, "" when the
// value is missing (NaN) and "-inf" for silence.
std::string number_field(double value);

}  // namespace vandrel::report
