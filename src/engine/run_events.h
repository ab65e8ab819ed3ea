#pragma once
// How the engine reports to whoever runs it (the window, the command line, a test),
// and the shared flag by which it is asked to stop.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>

#include "engine/file_stage.h"
#include "toolchain/process.h"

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

    // How far a search iteration under way has come, from 0 to 1 (its work file, the
    // encode and the decode as their output grows, the measurement), so that a long
    // iteration shows movement. Estimated, rising; never at the same time as another
    // event, though not always from the thread of the others.
    virtual void iteration_progress(std::size_t /*file_idx*/, int /*k*/, double /*fraction*/) {}

    // A file moved to another stage (its row's status text follows through mark_file).
    virtual void file_stage(std::size_t /*file_idx*/, FileStage /*stage*/) {}

    // The delivered copy of a file (in a dry run: the source at its gain) was encoded,
    // decoded and measured once more, or failed to be.
    virtual void file_verified(std::size_t /*file_idx*/) {}
};

// What a running engine function needs from its caller.
struct RunContext {
    RunEvents& events;
    // Read at the checkpoints: the top of each search iteration, before each file of
    // each pass, after each pass.
    const std::atomic<bool>& cancel_requested;
    // Outside tools run through this slot, so that Cancel ends a running one at once.
    ProcessSlot* current_proc = nullptr;
    // A hard stop (a signal, closing the window): a write under way is rolled back too.
    const std::atomic<bool>* abandon = nullptr;
};

// The controls a front end keeps for its runs: the cancel flag, the slot for the
// running tool and the hard-stop flag. Every member may be used from any thread, and
// cancel() and hard_stop() from a signal handler.
struct RunControl {
    std::atomic<bool> cancel_requested{false};
    ProcessSlot current_proc;
    std::atomic<bool> abandon{false};

    // Cancel: the run stops at its next checkpoint and a running tool ends now; a write
    // under way is finished.
    void cancel() noexcept {
        cancel_requested.store(true);
        current_proc.terminate();
    }
    // As cancel(), and a write under way is rolled back, leaving no part file.
    void hard_stop() noexcept {
        abandon.store(true);
        cancel();
    }
    // Before a new run.
    void reset() noexcept {
        cancel_requested.store(false);
        abandon.store(false);
        current_proc.reset();
    }
    RunContext context(RunEvents& events) {
        return RunContext{events, cancel_requested, &current_proc, &abandon};
    }
};

}  // namespace vandrel
