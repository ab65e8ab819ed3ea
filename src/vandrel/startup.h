#pragma once
// Start-up: the log, the toolkit and its dark appearance, the main window and its
// VandrelApp, then the event loop until the window closes.

#include <functional>

namespace vandrel {

class VandrelApp;

// Runs the program and returns its exit status. `ready`, when given, is called once the
// window is built and shown, before the event loop runs (benchmarks and tests drive the
// window from there). The command line is not read.
int run_window(const char* argv0, const std::function<void(VandrelApp&)>& ready = {});

}  // namespace vandrel
