// vandrel: the desktop window.

#include "vandrel/startup.h"

int main(int /*argc*/, char** argv) {
    return vandrel::run_window(argv[0]);
}
