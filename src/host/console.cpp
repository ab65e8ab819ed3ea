#include "host/console.h"

#if defined(_WIN32)
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#endif

namespace vandrel {

#if defined(_WIN32)

namespace {

// The console behind `stream`, or nullptr.
HANDLE console_of(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || GetConsoleMode(handle, &mode) == 0) return nullptr;
    return handle;
}

UINT output_code_page = 0;  // the console's, before prepare_consoles

void restore_code_page() {
    if (output_code_page != 0) SetConsoleOutputCP(output_code_page);
}

void write_wide(HANDLE console, std::string_view text) {
    if (text.empty()) return;
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) return;
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
    DWORD written = 0;
    WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

// Blanks from the cursor to the end of its line; the cursor stays.
void clear_to_line_end(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(console, &info) == 0) return;
    const SHORT rest = static_cast<SHORT>(info.dwSize.X - info.dwCursorPosition.X);
    DWORD filled = 0;
    if (rest > 0)
        FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(rest), info.dwCursorPosition,
                                    &filled);
}

}  // namespace

void prepare_consoles() {
    if (console_of(stdout) == nullptr && console_of(stderr) == nullptr) return;
    if (output_code_page != 0) return;
    output_code_page = GetConsoleOutputCP();
    if (output_code_page != CP_UTF8 && SetConsoleOutputCP(CP_UTF8) != 0) {
        std::atexit(restore_code_page);
    } else {
        output_code_page = 0;
    }
}

bool write_console(std::FILE* stream, std::string_view text) {
    HANDLE console = console_of(stream);
    if (console == nullptr) return false;
    std::fflush(stream);  // what went before through the C library, first
    // Drawn here rather than by the console's escapes, which not every console draws
    // (the mode that asks for them may be taken and ignored).
    constexpr std::string_view CLEAR = "\033[K";
    for (std::size_t at = text.find(CLEAR); at != std::string_view::npos; at = text.find(CLEAR)) {
        write_wide(console, text.substr(0, at));
        clear_to_line_end(console);
        text.remove_prefix(at + CLEAR.size());
    }
    write_wide(console, text);
    return true;
}

int console_columns(std::FILE* stream) {
    HANDLE console = console_of(stream);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == nullptr || GetConsoleScreenBufferInfo(console, &info) == 0) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

#else

void prepare_consoles() {}

bool write_console(std::FILE*, std::string_view) {
    return false;
}

int console_columns(std::FILE*) {
    return 0;
}

#endif

}  // namespace vandrel
