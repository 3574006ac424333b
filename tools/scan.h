// Reading one animation the way the player does, record by record onto the
// same video memory and DAC, but never stopping the program: every problem is
// written down with the file offset where it was found.
//
// What counts as what:
//  - refused: the file cannot be opened, or its header magic is not 0xAF11.
//    The player skips such a file with a message and goes on.
//  - damaged: what makes the player stop with an error: a header cut short,
//    a frame record with a wrong magic or a size outside 16..65,057, a record
//    cut short, or a file that ends before its last picture.
//  - warnings: what the player survives and still shows, but that a careful
//    archivist wants to hear about: no ring frame (fine in a show of several
//    files; played alone the player stops when the ring frame is due), bytes
//    after the ring frame, a header size field that is not the file's length,
//    a frame count below 1, chunks that run past their record or whose count
//    promises more chunks than the record holds, chunk data that runs past its
//    chunk, pixel writes outside the 320 x 200 picture, colours past index 255.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fli/format.h"

namespace tw::tool {

enum class FileStatus : std::uint8_t { ok, damaged, refused };

enum class WarningKind : std::uint8_t {
    no_ring_frame,
    trailing_bytes,
    size_field,
    frame_count,
    odd_geometry,
    chunk_count,
    chunk_past_record,
    chunk_size_zero,
    chunk_size_large,
    data_past_chunk,
    pixels_outside,
    short_copy,
    colors_past_255,
    count_of_kinds
};
inline constexpr std::size_t WARNING_KINDS = static_cast<std::size_t>(WarningKind::count_of_kinds);

// The first occurrence of one kind of warning, and how many records had it.
struct Warning {
    bool seen = false;
    std::string text;
    std::int64_t offset = -1;  // file offset of the record (or of the spot) it was found in
    std::uint32_t records = 0;
};

struct Damage {
    std::string problem;
    std::int64_t offset = -1;  // file offset where the damage starts
    std::int32_t record = 0;   // record number from 1, 0 for the file header
};

struct LargestRecord {
    std::int32_t size = 0;
    std::int32_t record = 0;
    std::int64_t offset = 0;
};

// Where reading stands and what it found so far.
struct Scan {
    std::string path;
    std::uint16_t handle = 0;
    FliHeader header{};
    bool header_read = false;
    std::int64_t file_size = -1;
    FileStatus status = FileStatus::ok;
    Damage damage;              // status damaged or refused
    std::int32_t pictures = 0;  // records that are pictures: frames, at least 1
    std::int32_t records = 0;   // frame records read and decoded so far
    std::int64_t position = 0;  // file offset of the next record
    bool ring_present = false;
    std::int32_t extra_records = 0;   // whole records after the ring frame
    std::int64_t trailing_bytes = 0;  // bytes after the ring frame
    std::map<std::uint16_t, std::uint32_t> chunk_types;
    LargestRecord largest;
    std::array<Warning, WARNING_KINDS> warnings{};
    // The file read ahead in large pieces; records are tested and decoded in
    // place in it, [window_begin, window_end) not yet used.
    std::vector<std::uint8_t> window;
    std::size_t window_begin = 0;
    std::size_t window_end = 0;
    bool window_eof = false;
};

enum class Step : std::uint8_t {
    picture,  // record 1..frames decoded: the picture is in video memory and the DAC
    ring,     // the ring frame decoded
    end,      // nothing more to read: the whole animation is done
    failed    // damage found (status damaged); nothing more is read
};

// Opens the file and reads its header; video memory, the DAC and the colour
// map start from zero for every file. Gives false when the file is refused or
// damaged already (scan.status says which); the file is closed then.
bool scan_open(Scan& scan, const std::string& path);
// Reads and decodes the next record.
Step scan_next(Scan& scan);
// After the ring frame: looks at what follows it, without decoding.
void scan_trailing(Scan& scan);
// Every record to the end, trailing data included, then closes the file.
void scan_all(Scan& scan);
void scan_close(Scan& scan);

bool has_warnings(const Scan& scan);
// One line for each kind of warning found: its first occurrence, and how many
// records had it when more than one did.
std::vector<std::string> warning_lines(const Scan& scan);
// A one-line summary of the file's state: "ok", "damaged: ...", "refused: ...".
std::string status_word(FileStatus status);

const char* chunk_type_name(std::uint16_t type);

}  // namespace tw::tool
