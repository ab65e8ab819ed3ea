#pragma once
// The program's command-line arguments as UTF-8 text, on every platform.

#include <string>
#include <vector>

namespace vandrel {

// argv[0 .. argc) as UTF-8. On Windows `argv` holds the ANSI code page's rendering, which
// loses every letter outside it, so the arguments are read again from the wide command
// line; elsewhere they are taken as they are.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Pointers into `args` for an interface that takes argc and argv; valid while `args` is.
std::vector<char*> argv_of(std::vector<std::string>& args);

}  // namespace vandrel
