// vandrel: the desktop window.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vandrel/startup.h"

int main(int argc, char** argv) {
    // Every argument is a WAV file or a folder to add to the list.
    const std::vector<std::string> files(argv + std::min(argc, 1), argv + argc);
    const int status = vandrel::run_window(argv[0], {}, files);
    // The window is gone. An encoder check may still run on a thread of its own (up to
    // its tool's time limit); the process ends now and takes it along, instead of
    // tearing down static objects under it. The log writes every record through.
    std::fflush(nullptr);
    std::_Exit(status);
}
