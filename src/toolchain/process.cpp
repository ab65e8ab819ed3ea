#include "toolchain/process.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>

#ifdef Q_OS_UNIX
#include <signal.h>
#include <unistd.h>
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
    const bool own_group = shield_from_terminal;
    if (own_group) {
        process.setStandardInputFile(QProcess::nullDevice());
    } else {
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
    }
#ifdef Q_OS_UNIX
    process.setChildProcessModifier([own_group, parent = ::getpid()] {
        if (own_group) ::setpgid(0, 0);
#ifdef Q_OS_LINUX
        // Dies with the thread that started it, even when the program is killed outright.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
#endif
    });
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
    const auto cancelled = [&] {
        return ToolCancelled(program + " was stopped");
    };
    if (slot != nullptr && slot->terminate_requested()) throw cancelled();

    process.start();
    if (!process.waitForStarted(-1)) {
        throw ToolStartError("cannot start " + program + ": " +
                             process.errorString().toStdString());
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
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  *deadline - clock::now())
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
    result.exit_status =
        process.exitStatus() == QProcess::CrashExit ? CRASHED_EXIT_STATUS : process.exitCode();
    result.stdout_text = decode_output(process.readAllStandardOutput());
    result.stderr_text = decode_output(process.readAllStandardError());
    return result;
}

}  // namespace vandrel
