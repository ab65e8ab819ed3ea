// vandrel: the desktop window.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/utf8_arguments.h"
#include "vandrel/startup.h"

int main(int argc, char** argv) {
    // Every argument is a WAV file or a folder to add to the list.
    const std::vector<std::string> args = vandrel::utf8_arguments(argc, argv);
    const std::vector<std::string> files(
        args.begin() + std::min<std::ptrdiff_t>(std::ssize(args), 1), args.end());
    const int status = vandrel::run_window(argv[0], {}, files);
    // The window is gone. An encoder check may still run on a thread of its own (up to
    // its tool's time limit); the process ends now and takes it along, instead of
    // tearing down static objects under it. The log writes every record through.
    std::fflush(nullptr);
    std::_Exit(status);
}
