#include "cli/interrupt.h"

#include <csignal>

#include "toolchain/process.h"

namespace vandrel::cli {
namespace {

std::atomic<bool> cancel_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void on_interrupt(int) {
    cancel_requested.store(true);
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace

std::atomic<bool>& cancel_on_interrupt() {
    static const bool installed = [] {
        shield_children_from_terminal(true);
        std::signal(SIGINT, on_interrupt);
        return true;
    }();
    (void)installed;
    return cancel_requested;
}

}  // namespace vandrel::cli
