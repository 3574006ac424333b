// The one way the decoders read a chunk's payload: a bounded reader over the
// bytes the chunk actually holds. A read asks for a number of bytes and gets
// them whole or gets nothing (a null pointer, which the caller must look at),
// so a short read cannot pass unnoticed. Hot loops check once for a whole
// packet and the slack behind it (payload_has) and then read in place.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

struct Payload {
    const std::uint8_t* at;   // the next byte to read
    const std::uint8_t* end;  // one past the last byte there is
};

inline std::size_t payload_left(const Payload& in) { return static_cast<std::size_t>(in.end - in.at); }
inline bool payload_has(const Payload& in, std::size_t n) { return payload_left(in) >= n; }

// The next n bytes, taken; null, with nothing taken, when fewer are left.
[[nodiscard]] inline const std::uint8_t* payload_take(Payload& in, std::size_t n) {
    if (!payload_has(in, n)) return nullptr;
    const std::uint8_t* bytes = in.at;
    in.at += n;
    return bytes;
}

// Up to n bytes, taken: as many as are left if fewer are. *got says how many.
[[nodiscard]] inline const std::uint8_t* payload_take_up_to(Payload& in, std::size_t n, std::size_t* got) {
    const std::size_t left = payload_left(in);
    *got = left < n ? left : n;
    const std::uint8_t* bytes = in.at;
    in.at += *got;
    return bytes;
}

}  // namespace tw
