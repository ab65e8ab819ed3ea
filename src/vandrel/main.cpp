// vandrel: the desktop window.

#include <cstdio>
#include <cstdlib>

#include "vandrel/startup.h"

int main(int /*argc*/, char** argv) {
    const int status = vandrel::run_window(argv[0]);
    // The window is gone. An encoder check may still run on a thread of its own (up to
    // its tool's time limit); the process ends now and takes it along, instead of
    // tearing down static objects under it. The log writes every record through.
    std::fflush(nullptr);
    std::_Exit(status);
}
