#pragma once
// Small text helpers shared across the program.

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

}  // namespace vandrel
