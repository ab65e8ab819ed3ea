#pragma once
// Small text helpers shared across the program. Text inside the program is UTF-8; a
// path becomes text, and text a path, only through utf8_text() and path_from_utf8(), so
// that Windows never goes through its ANSI code page.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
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

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
inline bool is_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + more >= text.size()) return false;  // cut off
        for (std::size_t k = 1; k <= more; ++k) {
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0u) != 0x80u) return false;
            cp = (cp << 6) | (d & 0x3Fu);
        }
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

// `bytes` as lower-case hex digits, two per byte.
inline std::string hex_text(std::string_view bytes) {
    constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        out += HEX[u >> 4];
        out += HEX[u & 0xFu];
    }
    return out;
}

// The bytes that hex_text() wrote (either case of letters); nothing for other text.
inline std::optional<std::string> bytes_from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    const auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
    }
    return out;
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

// A system's message as one line: Windows ends its messages (and with them a
// filesystem_error's, before the paths) with CR LF. Each line end inside becomes nothing
// after a full stop or a blank and a blank otherwise, and those at the end go.
inline std::string one_line(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (const char c : message) {
        if (c != '\r' && c != '\n') {
            out += c;
        } else if (!out.empty() && out.back() != ' ' && out.back() != '.') {
            out += ' ';
        }
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

}  // namespace vandrel
