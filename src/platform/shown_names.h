// File names as both programs show them in a message: control characters
// (which could clear a terminal, set its title or forge a line) are written
// as escapes, the way `ls --quoting-style=escape` shows them: \a \b \t \n \v
// \f \r, and every other byte as three octal digits (ESC as \033). The C1
// controls count too, as a UTF-8 character (U+0080..U+009F) or as a byte
// 0x80..0x9F, and so do the characters that reorder or break what follows
// them without being seen: the bidirectional controls (U+061C, U+200E,
// U+200F, U+202A..U+202E, U+2066..U+2069: an override makes the rest of a
// listed name read backwards) and the line and paragraph separators (U+2028,
// U+2029), each written as its bytes in octal. A byte that is no part of a
// well-formed UTF-8 character is written in octal as well, so that what is
// shown is always valid UTF-8 and the bytes can be told from it. Every other
// byte, backslashes and spaces included, stays as it is: a plain name is
// shown byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>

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

// The code point of the well-formed UTF-8 sequence of n bytes at text.
std::uint32_t utf8_code_point(const char* text, std::size_t n);

// Whether a name shows this character escaped although it is well-formed:
// a C1 control, a bidirectional control or a line or paragraph separator.
bool is_hidden_control(std::uint32_t code_point);

}  // namespace tw
