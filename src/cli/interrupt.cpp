#include "cli/interrupt.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>

#include "cli/report.h"
#include "toolchain/process.h"

#if !defined(_WIN32)
#include <unistd.h>
#endif

namespace vandrel::cli {
namespace {

RunControl control;
std::atomic<int> hard_signal{0};
std::atomic<bool> in_run{false};
#if !defined(_WIN32)
// This process. A tool's process starts as a copy of it (sharing its memory while it
// prepares to run the tool) and stays in the terminal's process group until it leaves
// it, so a Ctrl-C can reach that copy too; only this process acts on it.
pid_t own_pid = 0;
#endif
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

constexpr int STOP_SIGNALS[] = {
    SIGINT,
    SIGTERM,
#ifdef SIGHUP
    SIGHUP,
#endif
};

extern "C" void on_stop_signal(int sig) {
#if !defined(_WIN32)
    if (::getpid() != own_pid) return;
#endif
    if (!in_run.load()) {
#if defined(_WIN32)
        std::_Exit(128 + sig);
#else
        ::_exit(128 + sig);
#endif
    }
    if (sig == SIGINT && !control.cancel_requested.load()) {
        control.cancel();
        return;
    }
    int none = 0;
    hard_signal.compare_exchange_strong(none, sig);
    control.hard_stop();
#if defined(_WIN32)
    std::signal(sig, on_stop_signal);  // Windows resets the handler on delivery
#endif
}

}  // namespace

RunControl& run_control() {
    static const bool installed = [] {
#if !defined(_WIN32)
        own_pid = ::getpid();
#endif
        shield_children_from_terminal(true);
        for (const int sig : STOP_SIGNALS)
            std::signal(sig, on_stop_signal);
        return true;
    }();
    (void)installed;
    return control;
}

int stop_signal() {
    return hard_signal.load();
}

StopScope::StopScope() {
    run_control();
    in_run.store(true);
}

StopScope::~StopScope() {
    in_run.store(false);
}

void exit_if_stopped() {
    if (const int sig = stop_signal()) {
        write_stderr(fmt::format("vandrel-cli: stopped by signal {}\n", sig));
        std::exit(128 + sig);
    }
}

}  // namespace vandrel::cli
