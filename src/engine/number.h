#pragma once
// Numbers as a user types them: every front end reads thresholds, steps and ceilings
// with one parser.

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The value of `text` when, apart from white space around it, the whole of it is a
// decimal number (an optional sign, digits with an optional decimal point, an optional
// exponent) whose value is finite. Otherwise nothing, and `why` (when given) receives
// the reason, e.g. "not a number: 'abc'" or "not a finite number: '1e999'".
std::optional<double> parse_number(std::string_view text, std::string* why = nullptr);

}  // namespace vandrel
