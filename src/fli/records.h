// The tests on the bytes of an animation's header and records, for readers
// that hold the bytes (the player's reader, tarnwick-tool, the fuzzers). Pure:
// no files, no machine.
#pragma once

#include <cstdint>

#include "fli/format.h"

namespace tw {

enum class RecordStatus : std::uint8_t { ok, short_read, damaged };

// The tests fetch_record makes on a record's first 16 bytes, for callers that
// hold the bytes already: the magic first, then the size. *size gets the size.
RecordStatus test_record_header(const std::uint8_t* header, std::int32_t* size);

// ---- FLC files (tarnwick-tool; the player refuses them) ----

// Whether the header magic is one of the FLIC variants after FLI: 8-bit FLC,
// or one whose pixels have another depth.
bool is_later_flic(std::uint16_t magic);

enum class FlcHeaderStatus : std::uint8_t {
    ok,           // 8-bit pixels (a depth field of 0 is taken as 8), 1 x 1 to 8192 x 8192
    deep,         // deep colour: depth 15, 16 or 24 under magic 0xAF12 or 0xAF44, 1 x 1 to 8192 x 8192
    other_depth,  // a variant of other pixels, or a depth field that is none of those
    bad_size,     // a width or height of 0 or above 8192
};
FlcHeaderStatus test_flc_header(const FliHeader& header);

// The largest record an FLC file of this header is read with: twice the
// picture's bytes and 64 KiB, more than any frame of it needs. A larger size field is
// damage, found before anything is allocated for it.
std::uint64_t flc_record_limit(const FliHeader& header);

enum class FlcRecordStatus : std::uint8_t {
    frame,      // a frame record (0xF1FA) of 16 bytes or more
    not_frame,  // a record to pass over by its size: prefix, script or table (16 bytes or more)
    damaged,    // another magic, or a size below 16 or above the limit
};
// The tests on the first 16 bytes of a record of an FLC file. *size gets the
// record's size field.
FlcRecordStatus test_flc_record_header(const std::uint8_t* header, std::uint64_t limit, std::uint32_t* size);

}  // namespace tw
