#pragma once
// The three numbers of a search (two clip-rate thresholds and the dB step) as a user
// types them, and the checks that every front end applies before a run starts.

#include <optional>
#include <string>
#include <string_view>

namespace vandrel {

// The value of `text` when, apart from white space around it, the whole of it is a
// decimal number (an optional sign, digits with an optional decimal point, an optional
// exponent) whose value is finite. Otherwise nothing, and `why` (when given) receives
// the reason, e.g. "not a number: 'abc'" or "not a finite number: '1e999'".
std::optional<double> parse_number(std::string_view text, std::string* why = nullptr);

// The reason a step cannot be used ("step must be > 0"), or nothing.
std::optional<std::string> step_problem(double step);

// The reason a threshold cannot be used ("clip rate must be >= 0"), or nothing.
std::optional<std::string> rate_problem(double per_min);

// The reason a clip ceiling cannot be used ("ceiling must be <= 0 dB"), or nothing.
std::optional<std::string> ceiling_problem(double ceiling_db);

// Start's checks in their order: the step's reason wins over a threshold's.
std::optional<std::string> search_settings_problem(double sp_per_min, double isp_per_min,
                                                   double step);

}  // namespace vandrel
