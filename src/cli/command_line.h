#pragma once
// vandrel-cli's command line: its verbs and options as CLI11 defines them, and what they
// ask for once parsed.

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/passage_command.h"

namespace vandrel::cli {

// What the command line asks for: the verb and its options, --quiet applied.
struct CommandLine {
    enum class Verb { measure, analyze, run, codecs, passage };
    Verb verb = Verb::run;
    std::string log_file;  // --log: the diagnostic log's file, when not empty
    MeasureOptions measure;
    AnalyzeOptions analyze;
    RunOptions run;
    CodecsOptions codecs;
    PassageOptions passage;
};

// Parses the arguments into `line`. Returns the exit status when the program ends here:
// EXIT_OK after the help or the version, EXIT_USAGE after a usage error, which it reports
// on standard error.
std::optional<int> parse_command_line(int argc, char** argv, CommandLine& line);

// The arguments (after the program's name) of a `run` command line that parses into
// `options`: every setting spelled out, the paths after "--".
std::vector<std::string> run_arguments(const RunOptions& options);

}  // namespace vandrel::cli
