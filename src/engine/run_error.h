#pragma once
// The failure type of a run.

#include <stdexcept>

namespace vandrel {

// A failure inside a run, carrying the message the user sees after "Error: ".
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A run that cannot begin as asked (a codec or tool it needs, a folder it cannot use),
// found before any encode: a refusal, not a failure of the run's own work.
class RunRefused : public RunError {
public:
    using RunError::RunError;
};

}  // namespace vandrel
