#pragma once
// Ctrl-C as Cancel: the first interrupt sets the run's cancel flag, so the running tool
// finishes and the engine stops at its next checkpoint; a second one ends the program.

#include <atomic>

namespace vandrel::cli {

// Installs the handler (once) and shields outside tools from the terminal's interrupt.
std::atomic<bool>& cancel_on_interrupt();

}  // namespace vandrel::cli
