#pragma once
// The failure type of a run.

#include <stdexcept>

namespace vandrel {

// A failure inside a run, carrying the message the user sees after "Error: ".
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace vandrel
