#include "engine/number.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <system_error>

#include "host/text.h"

namespace vandrel {
namespace {

bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The grammar of a decimal number: [+-] (digits [. digits*] | . digits) [(e|E) [+-] digits].
// std::from_chars alone would also take "inf", "nan" and hexadecimal forms.
bool is_decimal(std::string_view t) {
    std::size_t i = 0;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < t.size() && is_digit(t[i]))
            ++i;
        return i - from;
    };
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t mantissa = digits();
    if (i < t.size() && t[i] == '.') {
        ++i;
        mantissa += digits();
    }
    if (mantissa == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    return i == t.size();
}

// For a decimal text out of double's range: whether its magnitude is huge (rather than
// tiny), from the position of its first significant digit and its exponent.
bool overflows(std::string_view t) {
    long position = 0;  // decimal exponent of the first significant digit, plus one
    bool seen_point = false, seen_digit = false;
    std::size_t i = (t.front() == '+' || t.front() == '-') ? 1 : 0;
    for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
        if (t[i] == '.') {
            seen_point = true;
        } else if (!seen_digit && t[i] == '0') {
            if (seen_point) --position;
        } else {
            if (!seen_point) ++position;
            seen_digit = true;
        }
    }
    long exponent = 0;
    if (i < t.size()) {
        // Only the sign matters once the exponent is long; clamp while reading.
        std::size_t j = i + 1;
        const bool negative = j < t.size() && t[j] == '-';
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) ++j;
        for (; j < t.size(); ++j)
            exponent = std::min(exponent * 10 + (t[j] - '0'), 1'000'000'000L);
        if (negative) exponent = -exponent;
    }
    return position + exponent > 0;
}

}  // namespace

std::optional<double> parse_number(std::string_view text, std::string* why) {
    const std::string t = strip(text);
    auto refuse = [&](const char* what) -> std::optional<double> {
        if (why != nullptr) *why = std::string(what) + ": '" + t + "'";
        return std::nullopt;
    };
    if (!is_decimal(t)) return refuse("not a number");
    // from_chars takes no leading '+'.
    const std::string_view digits = t.front() == '+' ? std::string_view(t).substr(1) : t;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // A value too small for a double is a finite number as written, read as 0.
        if (!overflows(t)) return 0.0;
        return refuse("not a finite number");
    }
    if (ec != std::errc() || end != digits.data() + digits.size()) return refuse("not a number");
    return value;
}

}  // namespace vandrel
