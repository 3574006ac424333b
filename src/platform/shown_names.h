// File names as both programs show them in a message: control characters
// (which could clear a terminal, set its title or forge a line) are written
// as escapes, the way `ls --quoting-style=escape` shows them: \a \b \t \n \v
// \f \r, and every other as three octal digits (ESC as \033). The C1
// controls count too, as a UTF-8 character (U+0080..U+009F) or as a byte
// 0x80..0x9F of no UTF-8 character. Every other byte, backslashes and spaces
// included, stays as it is: a plain name is shown byte for byte.
#pragma once

#include <cstddef>

namespace tw {

// Writes name, escaped, into out (always NUL-terminated within capacity, cut
// at a whole escape when it does not fit). Gives the length the whole escaped
// name takes, without the NUL.
std::size_t escape_name(const char* name, char* out, std::size_t capacity);

// The most bytes one byte of a name becomes: "\ooo".
inline constexpr std::size_t ESCAPE_GROWTH = 4;

// The length of the well-formed UTF-8 sequence at text[i] (of size bytes),
// or 0 when none starts there.
std::size_t utf8_length(const char* text, std::size_t size, std::size_t i);

}  // namespace tw
