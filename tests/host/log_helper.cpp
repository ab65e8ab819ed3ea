// A process of its own for the log tests: log_helper <message> <log file>...
// Sets the log up at each file in turn, as a restarted or retried program does, then
// writes one INFO record holding the message.

#include "host/log.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    for (int i = 2; i < argc; ++i)
        vandrel::setup_logging_at(argv[i]);
    VANDREL_INFO("%s", argv[1]);
    return 0;
}
