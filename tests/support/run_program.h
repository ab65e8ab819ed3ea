#pragma once
// Runs a program to its end and keeps what it wrote byte for byte, on every platform:
// for programs of this project, whose output is UTF-8 whatever the system's code page
// (run_tool decodes a tool's output from the system's encoding, as outside tools write).
// Arguments and paths are UTF-8 text; on Windows they reach the child through its wide
// command line.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace vandrel::test {

struct ProgramRun {
    bool started = false;
    int exit_status = -1;  // -1 also when it crashed
    std::string out;       // the bytes of standard output
    std::string err;       // and of standard error
};

inline ProgramRun run_program(const std::filesystem::path& program,
                              const std::vector<std::string>& args,
                              const std::optional<std::filesystem::path>& working_dir = {}) {
    const auto qt_text = [](const std::string& text) {
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    };
    QProcess process;
    process.setProgram(qt_text(utf8(program)));
    QStringList arguments;
    for (const auto& arg : args)
        arguments << qt_text(arg);
    process.setArguments(arguments);
    if (working_dir) process.setWorkingDirectory(qt_text(utf8(*working_dir)));
    process.setStandardInputFile(QProcess::nullDevice());
    ProgramRun run;
    process.start();
    run.started = process.waitForStarted(-1);
    if (!run.started) return run;
    process.waitForFinished(-1);
    if (process.exitStatus() == QProcess::NormalExit) run.exit_status = process.exitCode();
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    run.out.assign(out.constData(), static_cast<std::size_t>(out.size()));
    run.err.assign(err.constData(), static_cast<std::size_t>(err.size()));
    return run;
}

}  // namespace vandrel::test
