#pragma once
// Backslash escapes for texts that must stay on one line: the settings file's values,
// the settings record of the log and the desktop entry's values each name their own set;
// log records, table rows and progress lines escape every control character.

#include <initializer_list>
#include <string>
#include <string_view>

namespace vandrel {

// A character written as a backslash and `letter` ({'\n', 'n'} writes a line feed "\n").
struct BackslashEscape {
    char raw;
    char letter;
};

// `text` with every character of `table` escaped; with `hex_controls`, the other control
// characters (below 0x20, and 0x7F) as \xNN in lower-case hex digits.
inline std::string backslash_escaped(std::string_view text,
                                     std::initializer_list<BackslashEscape> table,
                                     bool hex_controls = false) {
    constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const BackslashEscape* found = nullptr;
        for (const auto& e : table) {
            if (e.raw == c) found = &e;
        }
        const auto u = static_cast<unsigned char>(c);
        if (found != nullptr) {
            out += '\\';
            out += found->letter;
        } else if (hex_controls && (u < 0x20 || u == 0x7F)) {
            out += "\\x";
            out += HEX[u >> 4];
            out += HEX[u & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// `text` with its control characters as escapes ("\n", "\r", "\t", else "\x1b"), for text
// that must stay on its line whatever it holds: a line break in a file name must not
// start a row or a record of its own.
inline std::string control_escaped(std::string_view text) {
    return backslash_escaped(text, {{'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}}, true);
}

}  // namespace vandrel
