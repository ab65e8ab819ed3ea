// A process of its own for the log tests:
//   log_helper [--keep-previous] <message> <log file>...
//   log_helper --claim <message> <log file> [<go-on file>]
// The first form sets the log up at each file in turn, as a restarted or retried program
// does (keeping each file's previous log first when asked), then writes one INFO record
// holding the message. The second claims the log as the program's start does, prints the
// file it got, writes the message and, given a go-on file, waits (up to 20 s) for that
// file to appear and writes the message once more, as an instance still running does.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

#include "host/log.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--claim") {
        if (argc < 4) return 2;
        const auto file = vandrel::claim_log_file(argv[3]);
        std::printf("%s\n", file.string().c_str());
        std::fflush(stdout);
        VANDREL_INFO("%s", argv[2]);
        if (argc > 4) {
            for (int i = 0; i < 400 && !std::filesystem::exists(argv[4]); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            VANDREL_INFO("%s again", argv[2]);
        }
        return 0;
    }
    const bool keep = argc > 1 && std::string_view(argv[1]) == "--keep-previous";
    const int first = keep ? 2 : 1;
    if (argc < first + 2) return 2;
    for (int i = first + 1; i < argc; ++i) {
        if (keep) vandrel::keep_previous_log(argv[i]);
        vandrel::setup_logging_at(argv[i]);
    }
    VANDREL_INFO("%s", argv[first]);
    return 0;
}
