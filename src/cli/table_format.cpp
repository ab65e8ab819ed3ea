/*
 * Turns lists of strings into CSV or TSV lines, escaping each field as its format needs, and
 * numbers into field text.
 */
#include "cli/table_format.h"

#include <fmt/format.h>

#include <cmath>

namespace vandrel::cli {

Format format_named(const std::string& name) {
    if (name == "json") return Format::json;
    if (name == "csv") return Format::csv;
    if (name == "tsv") return Format::tsv;
    // An unknown name, or one in another case such as "CSV", falls back to the table without an
    // error.
    return Format::table;
}

namespace {

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // Doubles an inner quote, so a"b becomes "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string tsv_field(std::string text) {
    for (char& c : text) {
        // Tabs and line breaks would split the row, so each becomes a space and the original can't
        // be recovered.
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

}  // namespace

std::string delimited_row(const std::vector<std::string>& fields, Format format) {
    // Any format but csv gets tabs.
    const bool csv = format == Format::csv;
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) row += csv ? ',' : '\t';
        row += csv ? csv_field(fields[i]) : tsv_field(fields[i]);
    }
    return row + (csv ? "\r\n" : "\n");
}

std::string number_field(double value) {
    if (std::isnan(value)) return "";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Shortest digits that read back as the same double: 0.1 gives 0.1.
    return fmt::format("{}", value);
}

}  // namespace vandrel::cli
