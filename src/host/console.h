#pragma once
// Text to a Windows console. A console takes its text as UTF-16 (the bytes of a plain
// write would be read in the console's code page), may draw no escape sequences, and has
// a width of its own. Elsewhere a terminal takes the UTF-8 bytes as
// they are, and none of this does anything.

#include <cstdio>
#include <string_view>

namespace vandrel {

// Once, before the first write: when standard output or error is a console, the
// console takes the bytes of writes that do not go through write_console (the C++
// streams) as UTF-8; its code page comes back at exit.
void prepare_consoles();

// Writes the UTF-8 `text` to `stream` (stdout or stderr) as UTF-16 when it is a
// console and returns true; returns false, writing nothing, when it is not one. "ESC[K"
// in `text` is drawn as the console would: blanks from the cursor to the line's end.
bool write_console(std::FILE* stream, std::string_view text);

// The width in columns of the console window of `stream`, or 0 when it is not a console.
int console_columns(std::FILE* stream);

}  // namespace vandrel
