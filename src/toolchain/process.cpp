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
#include <unistd.h>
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

}  // namespace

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
#ifdef Q_OS_UNIX
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    } else {
        process.setInputChannelMode(QProcess::ForwardedInputChannel);
    }
#ifdef Q_OS_WIN
    // Wherever windows.h is in, CREATE_NO_WINDOW is its macro; the function sidesteps it.
    if (options.no_window) {
        process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
            a->flags |= create_no_window_flag(PLATFORM_WINDOWS);
        });
    }
#endif

    process.start();
    if (!process.waitForStarted(-1)) {
        throw ToolStartError("cannot start " + program + ": " +
                             process.errorString().toStdString());
    }

    const int wait_ms =
        options.time_limit
            ? static_cast<int>(std::min<std::int64_t>(options.time_limit->count(), INT_MAX))
            : -1;
    // waitForFinished() keeps reading both pipes, so neither can fill up and stall the child.
    if (!process.waitForFinished(wait_ms) && process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(-1);
        throw ToolTimeout(program + " did not finish within " +
                          describe_limit(*options.time_limit) + " and was killed");
    }

    ToolResult result;
    result.exit_status =
        process.exitStatus() == QProcess::CrashExit ? CRASHED_EXIT_STATUS : process.exitCode();
    result.stdout_text = decode_output(process.readAllStandardOutput());
    result.stderr_text = decode_output(process.readAllStandardError());
    return result;
}

}  // namespace vandrel
