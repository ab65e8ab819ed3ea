#pragma once
// Small text helpers shared across the program. Text inside the program is UTF-8; a
// path becomes text, and text a path, only through utf8_text() and path_from_utf8(), so
// that Windows never goes through its ANSI code page.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

namespace vandrel {

// `text` without leading and trailing white space (blank, tab, line ends, vertical tab,
// form feed).
inline std::string strip(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// A path from UTF-8 text. (On POSIX the bytes are taken as they are, so a name that is
// not valid UTF-8 still round-trips.)
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// A path as UTF-8 text.
inline std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string utf8 = path.u8string();
    return std::string(utf8.begin(), utf8.end());
}

// A path, given as UTF-8 text, as UTF-8 text with the platform's own separators: the
// form an outside program takes on its command line (on Windows, `C:/a/b\c` becomes
// `C:\a\b\c`; elsewhere the text stays as it is).
inline std::string native_path_text(std::string_view path) {
    return utf8_text(path_from_utf8(path).make_preferred());
}

// A byte count as people read it on a disk: "512 B", "3.4 MB", "9.1 GB" (powers of 1000,
// as file managers show free space).
inline std::string size_text(std::uintmax_t bytes) {
    constexpr const char* units[] = {"B", "kB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    while (value >= 1000.0 && unit + 1 < std::size(units)) {
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
    return text;
}

}  // namespace vandrel
