// A process of its own for the log tests: log_helper [--keep-previous] <message> <log file>...
// Sets the log up at each file in turn, as a restarted or retried program does (keeping
// each file's previous log first when asked, as the window's start does), then writes one
// INFO record holding the message.

#include <string_view>

#include "host/log.h"

int main(int argc, char** argv) {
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
