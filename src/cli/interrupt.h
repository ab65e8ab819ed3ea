#pragma once
// How vandrel-cli stops. The first Ctrl-C is Cancel: the running tool ends at once, the
// run stops at its next checkpoint and the report is printed. SIGTERM, SIGHUP and a
// second Ctrl-C are a hard stop: the running tool ends, its work folder and any part
// file are removed, and the program exits with 128 + the signal's number. Outside a
// run (see StopScope) these signals end the program at once with that status.

#include "engine/run_events.h"

namespace vandrel::cli {

// The controls of this process's run; the first call installs the signal handlers and
// gives outside tools the null device as standard input.
RunControl& run_control();

// The signal that asked for a hard stop, or 0.
int stop_signal();

// While one exists, the stop signals go through run_control() instead of ending the
// program at once: the run is under way and cleans up after itself.
class StopScope {
public:
    StopScope();
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;
};

// Exits with 128 + stop_signal() after a hard stop, saying so on standard error;
// returns when there was none.
void exit_if_stopped();

}  // namespace vandrel::cli
