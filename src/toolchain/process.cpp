#include "toolchain/process.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <vector>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#endif
#ifdef Q_OS_LINUX
#include <sys/prctl.h>
#endif

namespace vandrel {

namespace {

std::atomic<bool> shield_from_terminal{false};

// A child killed by a signal has no exit code of its own; this keeps it from reading as 0.
constexpr int CRASHED_EXIT_STATUS = -1;

std::string decode_output(const QByteArray& bytes) {
    QString text = QString::fromLocal8Bit(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text.toStdString();
}

// Descriptors a tool's start takes besides those the process holds (its pipes, and those
// the launch needs for a moment).
constexpr std::uintmax_t DESCRIPTORS_PER_START = 16;

std::string describe_limit(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        return std::to_string(limit.count() / 1000) + " s";
    }
    return std::to_string(limit.count()) + " ms";
}

// How often a waiting run_tool looks at its slot: the longest a terminate() waits.
constexpr int SLOT_POLL_MS = 20;

// Ends the child at once; with a process group of its own, every process in it.
void kill_now(QProcess& process, bool own_group) {
#ifdef Q_OS_UNIX
    const auto pid = static_cast<pid_t>(process.processId());
    if (own_group && pid > 0 && ::kill(-pid, SIGKILL) == 0) return;
#else
    (void)own_group;
#endif
    process.kill();
}

}  // namespace

std::string open_file_limit_hint(std::string_view error) {
#ifdef Q_OS_UNIX
    if (error.find(OPEN_FILE_LIMIT_HINT) != std::string_view::npos) return {};
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return {};
    const bool said = error.find(std::strerror(EMFILE)) != std::string_view::npos ||
                      error.find(std::strerror(ENFILE)) != std::string_view::npos;
    std::error_code ec;
    std::uintmax_t open = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++open;
    const bool near =
        !ec && limit.rlim_cur != RLIM_INFINITY && open + DESCRIPTORS_PER_START >= limit.rlim_cur;
    if (!said && !near) return {};
    const std::string of_limit = limit.rlim_cur == RLIM_INFINITY
                                     ? std::string()
                                     : " (the limit is " + std::to_string(limit.rlim_cur) + ")";
    return std::string("; ") + OPEN_FILE_LIMIT_HINT + of_limit +
           ": run fewer pipelines at once (fewer --jobs; in the window, All Cores off), or raise "
           "the limit (ulimit -n)";
#else
    (void)error;
    return {};
#endif
}

// Holds the child's process id in a slot for as long as the child runs.
class SlotRecord {
public:
    SlotRecord(ProcessSlot* slot, std::int64_t pid) : slot_(slot) {
        if (slot_ != nullptr) slot_->pid_.store(pid);
    }
    ~SlotRecord() {
        if (slot_ != nullptr) slot_->pid_.store(0);
    }
    SlotRecord(const SlotRecord&) = delete;
    SlotRecord& operator=(const SlotRecord&) = delete;

private:
    ProcessSlot* slot_;
};

std::string describe_tool_end(const ToolResult& result) {
    if (result.signal != 0) {
        static constexpr struct {
            int number;
            const char* name;
        } NAMES[] = {
#ifdef Q_OS_UNIX
            {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
            {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGSEGV, "SIGSEGV"},
            {SIGPIPE, "SIGPIPE"}, {SIGTERM, "SIGTERM"}, {SIGBUS, "SIGBUS"},   {SIGXCPU, "SIGXCPU"},
#endif
            {0, nullptr},
        };
        for (const auto& n : NAMES) {
            if (n.number == result.signal && n.name != nullptr)
                return std::string("killed by ") + n.name;
        }
        return "killed by signal " + std::to_string(result.signal);
    }
    if (result.exit_status == CRASHED_EXIT_STATUS) return "crashed";
    return "exit status " + std::to_string(result.exit_status);
}

std::string output_tail(std::string_view text, std::size_t max_chars) {
    // Lines from the end, until the budget is spent; blank lines are skipped.
    std::vector<std::string> lines;
    std::size_t used = 0;
    std::size_t end = text.size();
    while (end > 0 && used < max_chars) {
        const std::size_t nl = text.rfind('\n', end - 1);
        const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
        std::string line;
        for (const char c : text.substr(begin, end - begin)) {
            const auto u = static_cast<unsigned char>(c);
            if (u < 0x20 || u == 0x7F) {
                if (c == '\t') line += ' ';
                continue;
            }
            line += c;
        }
        const auto first = line.find_first_not_of(' ');
        if (first != std::string::npos) {
            line = line.substr(first, line.find_last_not_of(' ') - first + 1);
            if (used + line.size() > max_chars) {
                if (!lines.empty()) break;  // whole lines only, but for the last one
                // Keep the end of an overlong last line, on a UTF-8 character boundary.
                std::size_t cut = line.size() - (max_chars - used);
                while (cut < line.size() && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
                    ++cut;
                line = "..." + line.substr(cut);
            }
            used += line.size();
            lines.push_back(std::move(line));
        }
        if (nl == std::string_view::npos) break;
        end = nl;
    }
    std::string out;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (!out.empty()) out += " | ";
        out += *it;
    }
    return out;
}

void shield_children_from_terminal(bool on) {
    shield_from_terminal = on;
}

ToolResult run_tool(const std::string& program, const std::vector<std::string>& args,
                    const ToolRunOptions& options) {
    QStringList arguments;
    arguments.reserve(static_cast<qsizetype>(args.size()));
    for (const auto& arg : args) {
        arguments.append(QString::fromStdString(arg));
    }

    QProcess process;
    process.setProgram(QString::fromStdString(program));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    if (shield_from_terminal) {
        process.setStandardInputFile(QProcess::nullDevice());
    } else {
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
    }
#ifdef Q_OS_UNIX
    // A session of its own: the tool and anything it starts form one process group that
    // a stop can end as a whole, and a terminal's job control (Ctrl-C, a background
    // read) never reaches it, while it keeps the standard input it inherited.
    const bool own_group = true;
    process.setChildProcessModifier([parent = ::getpid()] {
        ::setsid();
#ifdef Q_OS_LINUX
        // Dies with the thread that started it, even when the program is killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
#endif
    });
#else
    const bool own_group = false;
#endif
#ifdef Q_OS_WIN
    // Wherever windows.h is in, CREATE_NO_WINDOW is its macro; the function sidesteps it.
    if (options.no_window) {
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
            a->flags |= create_no_window_flag(PLATFORM_WINDOWS);
        });
    }
#endif

    ProcessSlot* const slot = options.slot;
    const auto cancelled = [&] { return ToolCancelled(program + " was stopped"); };
    if (slot != nullptr && slot->terminate_requested()) throw cancelled();

    process.start();
    if (!process.waitForStarted(-1)) {
        throw ToolStartError("cannot start " + program + ": " +
                             process.errorString().toStdString() +
                             open_file_limit_hint(process.errorString().toStdString()));
    }
    const SlotRecord record(slot, process.processId());

    // waitForFinished() keeps reading both pipes, so neither can fill up and stall the
    // child. With a slot it waits in short slices and looks at the slot between them.
    using clock = std::chrono::steady_clock;
    const auto deadline = options.time_limit
                              ? std::optional<clock::time_point>(clock::now() + *options.time_limit)
                              : std::nullopt;
    while (process.state() != QProcess::NotRunning) {
        if (slot != nullptr && slot->terminate_requested()) {
            kill_now(process, own_group);
            process.waitForFinished(-1);
            throw cancelled();
        }
        int slice_ms = slot != nullptr ? SLOT_POLL_MS : -1;
        if (deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - clock::now())
                    .count();
            if (left <= 0) {
                kill_now(process, own_group);
                process.waitForFinished(-1);
                throw ToolTimeout(program + " did not finish within " +
                                  describe_limit(*options.time_limit) + " and was killed");
            }
            const int limit_ms = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
            slice_ms = slice_ms < 0 ? limit_ms : std::min(slice_ms, limit_ms);
        }
        process.waitForFinished(slice_ms);
    }

    ToolResult result;
    if (process.exitStatus() == QProcess::CrashExit) {
        result.exit_status = CRASHED_EXIT_STATUS;
#ifdef Q_OS_UNIX
        // Qt reports the signal's number as the exit code of a child that a signal ended.
        result.signal = process.exitCode();
#endif
    } else {
        result.exit_status = process.exitCode();
    }
    result.stdout_text = decode_output(process.readAllStandardOutput());
    result.stderr_text = decode_output(process.readAllStandardError());
    return result;
}

}  // namespace vandrel
