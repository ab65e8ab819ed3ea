/*
 * Turns the command line into owned UTF-8 strings, and those into the null-terminated pointer
 * array that C-style interfaces expect.
 */
#include "host/utf8_arguments.h"

#if defined(_WIN32)
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>
#endif

namespace vandrel {

#if defined(_WIN32)

namespace {

std::string utf8_of(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The size counts the terminating zero, so 1 means an empty argument and 0 a failed
    // conversion; both give an empty string.
    if (size <= 1) return {};
    std::string text(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.pop_back();  // the terminating zero
    return text;
}

}  // namespace

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) return {argv, argv + argc};
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        args.push_back(utf8_of(wide[i]));
    // The pointer array and the texts are one block, so this single call frees both.
    LocalFree(wide);
    return args;
}

#else

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return {argv, argv + argc};
}

#endif

std::vector<char*> argv_of(std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args)
        argv.push_back(a.data());
    // The closing null is not an argument: argc stays args.size().
    argv.push_back(nullptr);
    return argv;
}

}  // namespace vandrel
