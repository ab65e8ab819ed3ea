// vandrel-cli: the command-line front end of the same engine the window runs.

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/inputs.h"
#include "cli/report.h"
#include "host/console.h"
#include "host/log.h"
#include "host/text.h"
#include "host/utf8_arguments.h"

namespace {

using vandrel::cli::CommandLine;

bool same_file(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

// Why the log may not be written to `log`, or nothing: the log is emptied when it
// opens, so it must never name a WAV file or any file the run reads (its sources and
// its --gains reports, compared as the file system does), and it must be a file.
std::optional<std::string> log_file_problem(const std::filesystem::path& log,
                                            const std::vector<std::string>& inputs,
                                            const std::vector<std::string>& reports) {
    std::error_code ec;
    const auto status = std::filesystem::status(log, ec);
    if (std::filesystem::is_directory(status)) return "is a folder; the log is a file";
    // A FIFO or a device would block the run, or swallow the log.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        return "is not a regular file; the log is a file";
    std::string ext = vandrel::utf8_text(log.extension());
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".wav") return "names a WAV file; the log would replace it";
    for (const auto& file : vandrel::cli::expand_inputs(inputs).files) {
        if (same_file(log, file)) return "is one of the input files";
    }
    for (const auto& input : inputs) {
        if (same_file(log, vandrel::path_from_utf8(input))) return "is one of the inputs";
    }
    for (const auto& report : reports) {
        if (same_file(log, vandrel::path_from_utf8(report)))
            return "is one of the --gains reports, which the run reads";
    }
    return std::nullopt;
}

// Starts the diagnostic log that --log asks for. Returns the exit status when the file
// may not be the log.
std::optional<int> start_log(const CommandLine& line) {
    if (line.log_file.empty()) return std::nullopt;
    std::vector<std::string> inputs = line.measure.files;
    if (!line.analyze.file.empty()) inputs.push_back(line.analyze.file);
    if (!line.passage.file.empty()) inputs.push_back(line.passage.file);
    inputs.insert(inputs.end(), line.run.paths.begin(), line.run.paths.end());
    const std::filesystem::path log = vandrel::path_from_utf8(line.log_file);
    if (auto problem = log_file_problem(log, inputs, line.run.gain_reports)) {
        vandrel::cli::print_error("--log " + line.log_file, *problem);
        return vandrel::cli::EXIT_USAGE;
    }
    vandrel::setup_logging_at(log);
    return std::nullopt;
}

#if defined(_WIN32)
// Reports on standard output are the same bytes as on every other platform: no line end
// becomes CR LF on the way out.
void binary_standard_output() {
    _setmode(_fileno(stdout), _O_BINARY);
}
#else
// Standard input, output and error, when the caller closed them, are held by the null
// device, so that no file the run opens takes their numbers and no message ends up in
// it. A closed standard error then swallows the messages; a closed standard output is
// held read-only, so that writing the report fails and says so.
void hold_closed_standard_streams() {
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int held = open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

// A reader that went away (`| head -c 100`) makes writes fail with EPIPE, which the
// report's check names, instead of ending the process with SIGPIPE. A handler rather
// than SIG_IGN, so that the outside tools started later get the default back.
extern "C" void on_broken_pipe(int) {}

void report_broken_pipes() {
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}
#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    binary_standard_output();
    vandrel::prepare_consoles();
#else
    hold_closed_standard_streams();
    report_broken_pipes();
#endif
    std::vector<std::string> args = vandrel::utf8_arguments(argc, argv);
    std::vector<char*> utf8_argv = vandrel::argv_of(args);
    CommandLine line;
    if (const auto status =
            vandrel::cli::parse_command_line(static_cast<int>(args.size()), utf8_argv.data(), line))
        return *status;
    if (const auto status = start_log(line)) return *status;
    if (line.verb == CommandLine::Verb::measure) return vandrel::cli::measure(line.measure);
    if (line.verb == CommandLine::Verb::analyze) return vandrel::cli::analyze(line.analyze);
    if (line.verb == CommandLine::Verb::codecs) return vandrel::cli::codecs(line.codecs);
    if (line.verb == CommandLine::Verb::passage) return vandrel::cli::passage(line.passage);
    return vandrel::cli::run(line.run);
}
