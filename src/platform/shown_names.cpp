#include "platform/shown_names.h"

#include <cstring>

namespace tw {

std::size_t utf8_length(const char* text, std::size_t size, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so none of
    // them leads a sequence.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + n > size) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(text[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // E0 80 80 decodes to 0, below the 0x800 that three bytes must reach, so it is refused as
    // overlong; surrogates are refused too.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::uint32_t utf8_code_point(const char* text, std::size_t n) {
    static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t cp = static_cast<unsigned char>(text[0]) & LEAD_BITS[n];
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    return cp;
}

bool is_hidden_control(std::uint32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

namespace {

// The escape of a control byte c into e (NUL-terminated), as ls shows it.
void escape_byte(unsigned char c, char* e) {
    static constexpr char LETTERS[] = "abtnvfr";  // 7 to 13
    e[0] = '\\';
    if (c >= 7 && c <= 13) {
        e[1] = LETTERS[c - 7];
        e[2] = '\0';
        return;
    }
    // The byte splits into two, three and three bits: 0x1B gives 0, 3, 3, hence \033.
    e[1] = static_cast<char>('0' + (c >> 6));
    e[2] = static_cast<char>('0' + ((c >> 3) & 7));
    e[3] = static_cast<char>('0' + (c & 7));
    e[4] = '\0';
}

}  // namespace

std::size_t escape_name(const char* name, char* out, std::size_t capacity) {
    const std::size_t size = std::strlen(name);
    std::size_t length = 0;
    bool room = capacity > 0;
    const auto put = [&](const char* piece, std::size_t n) {
        if (room && length + n < capacity) {
            std::memcpy(out + length, piece, n);
        } else {
            room = false;
        }
        if (room) out[length + n] = '\0';
        length += n;
    };
    if (capacity > 0) out[0] = '\0';
    for (std::size_t i = 0; i < size;) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c < 0x7F) {
            put(name + i, 1);
            ++i;
            continue;
        }
        // A well-formed character stays as it is unless it acts unseen on the
        // text around it; a control byte, a byte of no UTF-8 character (a
        // Latin-1 name, a sequence cut short or too long) and each byte of
        // such a character are written as escapes.
        const std::size_t n = c >= 0x80 ? utf8_length(name, size, i) : 0;
        if (n != 0 && !is_hidden_control(utf8_code_point(name + i, n))) {
            put(name + i, n);
            i += n;
            continue;
        }
        const std::size_t escaped = n != 0 ? n : 1;
        for (std::size_t k = 0; k < escaped; ++k) {
            char e[5];
            escape_byte(static_cast<unsigned char>(name[i + k]), e);
            put(e, std::strlen(e));
        }
        i += escaped;
    }
    return length;
}

}  // namespace tw
