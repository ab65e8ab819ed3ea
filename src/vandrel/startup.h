#pragma once
// Start-up: the log, the toolkit and its dark appearance, the main window and its
// VandrelApp, then the event loop until the window closes.

#include <functional>
#include <string>
#include <vector>

namespace vandrel {

class VandrelApp;

// Runs the program and returns its exit status. `ready`, when given, is called once the
// window is built and shown, before the event loop runs (benchmarks and tests drive the
// window from there). `files`, UTF-8 (utf8_arguments: as the program was started with
// them, e.g. by the desktop's "Open With"), are added to the list once the window is built.
int run_window(const char* argv0, const std::function<void(VandrelApp&)>& ready = {},
               const std::vector<std::string>& files = {});

}  // namespace vandrel
