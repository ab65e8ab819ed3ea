#pragma once
// How the engine reports to whoever runs it (the window, the command line, a test),
// and the shared flag by which it is asked to stop.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

namespace vandrel {

struct ClipMetrics;

class RunEvents {
public:
    virtual ~RunEvents() = default;

    // Sets a row's status and gain texts; a text left out leaves its column unchanged.
    virtual void mark_file(std::size_t file_idx, std::optional<std::string> status,
                           std::optional<std::string> gain_text) = 0;
    virtual void set_progress_text(const std::string& text) = 0;
    // A fraction from 0 to 1.
    virtual void set_progress(double fraction) = 0;

    // One search iteration measured (k from 0), for front ends that show the figures.
    virtual void iteration_measured(std::size_t /*file_idx*/, int /*k*/, double /*gain_db*/,
                                    const ClipMetrics& /*metrics*/) {}
};

// What a running engine function needs from its caller.
struct RunContext {
    RunEvents& events;
    const std::atomic<bool>& cancel_requested;
};

}  // namespace vandrel
