#pragma once
// The one way this program starts an outside tool: an argument vector (no shell), both
// output pipes drained while the child runs, an optional time limit, and on Windows the
// no-console creation flag.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/platform.h"

namespace vandrel {

// The outcome of one finished run of an outside program.
struct ToolResult {
    int exit_status = 0;      // 0 means success; -1 when the child died by a signal
    int signal = 0;           // the signal that ended the child (POSIX), else 0
    std::string stdout_text;  // system encoding decoded, line ends normalised to "\n"
    std::string stderr_text;
};

// The program could not be started; what() carries the system's description.
class ToolStartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A time-limited child overran its limit and was killed.
class ToolTimeout : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The child was ended (or never started) because its ProcessSlot was told to terminate.
class ToolCancelled : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The controller's slot for a running child process (`current_proc`). run_tool records
// its child here for as long as it runs; terminate(), from any thread or from a signal
// handler, makes that tool end at once (on Unix its whole process group when it has one)
// and run_tool throw ToolCancelled. The request sticks until reset(), so no tool of the
// same run starts after it.
class ProcessSlot {
public:
    // Only stores to lock-free atomics, so it is safe inside a signal handler.
    void terminate() noexcept { terminate_.store(true); }
    bool terminate_requested() const noexcept { return terminate_.load(); }
    // The process id of the tool running now, 0 when none runs.
    std::int64_t pid() const noexcept { return pid_.load(); }
    // A new run: no request, no child.
    void reset() noexcept {
        terminate_.store(false);
        pid_.store(0);
    }

private:
    friend class SlotRecord;
    std::atomic<bool> terminate_{false};
    std::atomic<std::int64_t> pid_{0};
    static_assert(std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::int64_t>::is_always_lock_free);
};

#if defined(_WIN32) && defined(CREATE_NO_WINDOW)
// windows.h names the same flag as a macro; the constant below takes its place.
#undef CREATE_NO_WINDOW
#endif

// Process-creation flag that keeps a console window from opening: 0x08000000 on
// "win32", 0 everywhere else.
constexpr unsigned long create_no_window_flag(std::string_view platform) {
    return platform == PLATFORM_WINDOWS ? 0x08000000UL : 0UL;
}
inline constexpr unsigned long CREATE_NO_WINDOW = create_no_window_flag(current_platform());

struct ToolRunOptions {
    // Killed after this long, failing with ToolTimeout; nothing means wait to the end.
    std::optional<std::chrono::milliseconds> time_limit;
    // Pass CREATE_NO_WINDOW (only has an effect where it is not 0).
    bool no_window = true;
    // Records the child and lets the controller end it; nothing means it cannot be ended.
    ProcessSlot* slot = nullptr;
};

// For a front end that reads the terminal itself (the command-line tool): children then
// get their standard input from the null device, so no tool reads the user's keys.
// Off by default: children inherit standard input. On Unix every child runs in a
// session of its own either way, so a terminal interrupt reaches the program, which
// decides what happens to the running tool.
void shield_children_from_terminal(bool on);

// How a failed tool ended, for messages: "exit status 1", "killed by SIGSEGV".
std::string describe_tool_end(const ToolResult& result);

// The last lines of a tool's output as one line for a message: at most
// `max_chars` characters from the end, control characters dropped, lines joined with
// " | ". A 20 MB error stream gives a short, readable tail.
std::string output_tail(std::string_view text, std::size_t max_chars = 300);

// What a run can do about a failure `error` that came of the process's open-file limit:
// "; too many files are open at once (the limit is 64): run fewer pipelines at once
// (fewer --jobs; ...), or raise the limit (ulimit -n)", to be added to the message; empty
// when the limit was not in the way (the error names no descriptor shortage and the
// process is not near its limit) or the message says so already.
std::string open_file_limit_hint(std::string_view error);
inline constexpr const char* OPEN_FILE_LIMIT_HINT = "too many files are open at once";

// Runs `program` with `args`, blocking until it ends. Throws ToolStartError when it
// cannot be started, ToolTimeout when it overruns its limit and ToolCancelled when its
// slot was told to terminate; a non-zero exit status is returned, not thrown. On Linux
// the child is killed when the thread that started it dies, so it cannot outlive a
// killed program.
ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    const ToolRunOptions& options = {});

}  // namespace vandrel
