#pragma once
// The bytes of a text file an editor may have saved, as UTF-8 text.

#include <string>
#include <string_view>

namespace vandrel {

// `bytes` as UTF-8: after a UTF-8 byte-order mark, or a UTF-16 one (little or big
// endian), by that encoding; without a mark as UTF-8 when they are well-formed UTF-8,
// else in the system's ANSI code page (a file written by an older program). The mark
// itself is dropped.
std::string utf8_of_text_file(std::string_view bytes);

}  // namespace vandrel
