#include "report/table_format.h"

#include <fmt/format.h>

#include <cmath>
#include <string_view>

#include "engine/number.h"
#include "engine/search/search_settings.h"
#include "host/escapes.h"

namespace vandrel::report {

Format format_named(const std::string& name) {
    if (name == "json") return Format::json;
    if (name == "csv") return Format::csv;
    if (name == "tsv") return Format::tsv;
    return Format::table;
}

namespace {

// Whether a spreadsheet would read `text` as a formula: it starts with one of = + - @
// and is not a number. The numbers of a report ("-0.75", "-inf" for silence) stay as
// they are.
bool reads_as_formula(std::string_view text) {
    if (text.empty() || std::string_view("=+-@").find(text.front()) == std::string_view::npos)
        return false;
    if (text == "-inf" || text == "+inf") return false;
    return !parse_number(text).has_value();
}

// A formula-like text is quoted with a leading ' inside the quotes, which spreadsheets
// take as "text".
std::string csv_field(const std::string& text) {
    const bool formula = reads_as_formula(text);
    if (!formula && text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = formula ? "\"'" : "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string tsv_field(std::string text) {
    if (reads_as_formula(text)) text.insert(0, 1, '\'');
    for (char& c : text) {
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    }
    return text;
}

}  // namespace

std::string delimited_row(const std::vector<std::string>& fields, Format format) {
    const bool csv = format == Format::csv;
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) row += csv ? ',' : '\t';
        row += csv ? csv_field(fields[i]) : tsv_field(fields[i]);
    }
    return row + (csv ? "\r\n" : "\n");
}

std::string printable(std::string_view text) {
    return control_escaped(text);
}

std::string number_field(double value) {
    if (std::isnan(value)) return "";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    return fmt::format("{}", value);
}

}  // namespace vandrel::report
