// Reading one animation the way the player does, record by record with the
// player's decoders, onto a canvas of the scan's own, but never stopping the
// program: every problem is written down with the file offset where it was
// found. A scan is a value of its own: it needs no machine and no global
// state, so any number of scans run side by side (threads, or one at a time
// in a browser).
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
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "fli/canvas.h"
#include "fli/deep_pixels.h"
#include "fli/format.h"
#include "shared/timing.h"

namespace tw {

enum class FileStatus : std::uint8_t { ok, damaged, refused };

// Memory that starts on a page: the kernel copies a file into a buffer that
// lies as the page cache does several times faster than into one a few bytes
// off.
template <typename T>
struct PageAligned {
    using value_type = T;
    static constexpr std::align_val_t ALIGN{4096};
    PageAligned() = default;
    template <typename U>
    explicit PageAligned(const PageAligned<U>& /*other*/) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), ALIGN)); }
    void deallocate(T* p, std::size_t /*n*/) { ::operator delete(p, ALIGN); }
    // Made without a value: the bytes of a window are read before they are
    // used, and the pages a small file never reaches are never touched.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
    template <typename U>
    bool operator==(const PageAligned<U>& /*other*/) const {
        return true;
    }
};

enum class WarningKind : std::uint8_t {
    // Told first: the warnings are listed in this order, and this one says
    // that the player does not play the file.
    sound_player,  // FLI: sound blocks, at which the player stops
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
    lines_past_picture,  // FLC: a DELTA_FLC goes past the last line
    undefined_opcode,    // FLC: a DELTA_FLC opcode that means nothing
    frame_offsets,       // FLC: the header's first-frame offset cannot be where the records are
    second_frame,        // FLC: the header's second-frame offset is not where that record is
    depth_field,         // FLC: a depth field of 0, read as 8
    record_cut_padding,  // FLC: the file ends inside a frame record's padding
    sound_subheader,     // a sound block's fixed words are not 0, 1, 10, 0
    sound_empty,         // a sound block of no samples
    sound_rate_zero,     // a sound block whose rate is 0
    sound_rate_change,   // a sound block at another rate than the one before
    sound_block_size,    // a sound block of another size than the first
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

// Something the file holds that is neither a picture nor a problem (the
// editor's settings, a record that is not a frame): told, not warned about.
struct Notice {
    std::string text;
    std::int64_t offset = -1;
};

struct LargestRecord {
    std::int32_t size = 0;
    std::int32_t record = 0;
    std::int64_t offset = 0;
};

// What a file is besides the format its header names: the layouts that
// games wrote, found by what the file holds. One a file; plain for the rest.
enum class Variant : std::uint8_t {
    plain,
    sound,         // sound blocks (SOUND_MAGIC) beside the frame records, the first right after the header
    short_header,  // a game's 12-byte FLC header (SHORT_HEADER_SIZE), 6-bit colours, a fixed pace
    directions,    // a unit animation: D directions of F pictures, each followed by a ring frame of its own
};

// A unit animation of a strategy game: an 8-bit FLC whose header's last 40
// bytes (offsets 88..127, UNIT_WORDS_OFFSET) are 20 words that name D
// directions of F pictures, the unit's anchor in the picture and one
// direction's duration; the header counts D x F pictures and the file holds
// D x (F + 1) records, each direction's F pictures followed by a record that
// turns its last picture back into its first. Set at open only when the
// records there agree with the numbers.
struct DirectionFacts {
    std::uint16_t directions = 0;  // D
    std::uint16_t pictures = 0;    // F, pictures a direction
    std::uint16_t anchor_x = 0;
    std::uint16_t anchor_y = 0;
    std::uint16_t duration_ms = 0;         // the header's word: F x the speed
    std::array<std::uint8_t, 40> words{};  // the 40 header bytes as the file holds them
};

// The sound blocks walked so far. A picture lasts a block's samples at its
// rate (the header's speed in such files is not their pace): the first
// block's, when it has samples and a rate.
struct SoundFacts {
    std::uint32_t blocks = 0;
    std::uint64_t samples = 0;
    std::int64_t first_offset = -1;
    std::uint32_t block_samples = 0;  // the first block's
    std::uint16_t rate = 0;           // the first rate that is not 0
    std::uint16_t last_rate = 0;      // the last rate that is not 0
    std::uint32_t rate_changes = 0;   // blocks at another rate than the one before
    double seconds = 0;               // the samples at their blocks' rates (blocks of rate 0 left out)
    // Set at open from the first block: whether it times the pictures, and by
    // what (period_samples / period_rate seconds a picture).
    bool timed = false;
    std::uint32_t period_samples = 0;
    std::uint16_t period_rate = 0;
};

// How the delay field of an FLC frame record is taken (the u16 at offset 8:
// the record's own duration in milliseconds where its writer set one, 0 for
// the header's speed; FLI records have no such field). Some writers set it
// in every record without meaning a pace (a constant 1), so by default it
// is followed only where it plausibly is one: values that differ from record
// to record, or one value of DELAY_PACE_MIN_MS or more. follow takes every
// value that is not 0 (--delays), ignore none (--no-delays).
enum class DelayChoice : std::uint8_t { automatic, follow, ignore };

// A constant delay below this many milliseconds (more than 100 pictures a
// second, faster than any display of these files' time refreshed: VGA's
// 70 Hz is 14.3 ms) is a writer's marker, not a pace.
inline constexpr std::uint16_t DELAY_PACE_MIN_MS = 10;

// Why the records' delays time the pictures, or do not.
enum class DelayReason : std::uint8_t {
    no_field,  // an FLI file: its records have no delay field
    none_set,  // every picture's record holds 0
    differ,    // the values set differ between records: followed
    pace,      // every record that sets one sets the same value, DELAY_PACE_MIN_MS or more: followed
    marker,    // every record that sets one sets the same value below that: not followed
    own_pace,  // the sound blocks, or a game's fixed pace, time the file: not followed
    asked,     // DelayChoice::follow
    declined,  // DelayChoice::ignore
};

// The delay fields of the picture records read so far (of the whole file
// when read ahead at open), and whether the pictures are timed by them.
struct RecordDelays {
    std::vector<std::uint16_t> fields;  // picture 1's record first
    std::uint16_t ring = 0;             // the ring frame's, when read (no picture's duration)
    bool read_ahead = false;            // fields were read for every record at open
    bool followed = false;
    DelayReason reason = DelayReason::none_set;
};

// Takes the samples of each sound block as they are walked, in pieces, with
// the block's rate (0 when it has none).
struct SoundSink {
    void (*take)(void* context, const std::uint8_t* samples, std::size_t count, std::uint16_t rate) = nullptr;
    void* context = nullptr;
};

// Where reading stands and what it found so far. One a reading, its fields
// in the order of what they are about, not packed.
struct Scan {  // NOLINT(clang-analyzer-optin.performance.Padding)
    std::string path;
    int fd = -1;  // the open file
    FliHeader header{};
    bool header_read = false;
    std::int64_t file_size = -1;
    bool regular_file = false;  // a regular file of file_size bytes when opened, read no further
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
    std::vector<Notice> notices;
    // The picture: 320 x 200 with 6-bit colours for an FLI file, the file's
    // size with 8-bit colours for an FLC file, made at open (its buffers are
    // kept from one file to the next).
    bool flc = false;
    // Deep-colour FLC: the canvas holds pixels of 2 or 3 bytes in the file's
    // layout (depth 15, 16 or 24), turned into RGB for scan_picture. rgb555 is
    // the caller's choice, set before scan_open: 16-bit pixels under magic
    // 0xAF12 read as RGB555 instead of RGB565.
    bool rgb555 = false;
    unsigned deep_bytes = 0;  // bytes a pixel of a deep picture; 0: 8-bit
    DeepFormat deep_format = DeepFormat::rgb565;
    std::vector<std::uint8_t> rgb;  // the deep picture as 8-bit red, green, blue
    Canvas canvas;
    std::uint64_t record_limit = 0;   // FLC: the largest record read
    std::int64_t first_frame = 128;   // file offset of the first frame record
    std::int64_t second_frame = -1;   // where the second frame record was found
    std::int64_t prefix_offset = -1;  // FLC: a prefix record before the first frame
    std::uint32_t prefix_size = 0;
    std::array<std::uint8_t, 768> colors8{};  // the picture's colours of 8 bits, for scan_picture
    Variant variant = Variant::plain;
    SoundFacts sound;
    DirectionFacts unit;   // variant directions
    SoundSink sound_sink;  // set before scan_open (kept by it) to take the samples
    // The caller's choice for the records' delays, and whether it times the
    // pictures as they come (an export), so that the delays of every record
    // are read ahead at open: both set before scan_open and kept by it.
    DelayChoice delay_choice = DelayChoice::automatic;
    bool timed_export = false;
    RecordDelays delays;
    // Only the records' layout is read, no picture decoded (the reading
    // ahead of the delays): set before scan_open, kept by it.
    bool headers_only = false;
    // What a re-encoding keeps of the file besides its pictures (make): set
    // keep before scan_open (kept by it), and after each scan_next the bytes
    // below are those of the record it read; after scan_trailing, those after
    // the ring frame.
    bool keep = false;
    // The top-level blocks that stood before the record, whole and in the
    // file's order: sound blocks, records that are not frames (before record
    // 1 also the prefix record between the header and the first frame).
    std::vector<std::uint8_t> kept_blocks;
    // The record's chunks that no reader draws (is_picture_chunk false),
    // whole (header, payload, padding) in their order, and how many; a chunk
    // cut by the end of its record is not among them.
    std::vector<std::uint8_t> kept_chunks;
    std::uint16_t kept_chunk_count = 0;
    std::uint16_t record_delay = 0;  // the u16 at offset 8 of the record's header, as it stands
    // The file read ahead in large pieces; records are tested and decoded in
    // place in it, [window_begin, window_end) not yet used.
    std::vector<std::uint8_t, PageAligned<std::uint8_t>> window;
    std::size_t window_begin = 0;
    std::size_t window_end = 0;
    std::uint64_t window_file_end = 0;  // the file offset of window_end
    bool window_eof = false;
};

enum class Step : std::uint8_t {
    picture,  // record 1..frames decoded: the picture is on the canvas
    ring,     // the ring frame decoded
    // variant directions: a direction's own ring frame decoded (not the
    // last direction's, which is the file's ring frame): not a picture
    direction_ring,
    end,    // nothing more to read: the whole animation is done
    failed  // damage found (status damaged); nothing more is read
};

// Opens the file at path (as it stands: no name is special) and reads its
// header; the canvas starts from all zero for every file. Gives false when the
// file is refused or damaged already (scan.status says which); the file is
// closed then.
bool scan_open(Scan& scan, const std::string& path);
// A new scan of path that is refused for problem without being opened (a
// caller that could not make the file to open).
void scan_refuse(Scan& scan, const std::string& path, const std::string& problem);
// Reads and decodes the next record.
Step scan_next(Scan& scan);
// After the ring frame: looks at what follows it, without decoding.
void scan_trailing(Scan& scan);
// Every record to the end, trailing data included, then closes the file.
void scan_all(Scan& scan);
void scan_close(Scan& scan);
// Reading again from a record, for a viewer that keeps the canvas of some
// earlier place (restored by the caller): the window emptied, the file moved
// to offset (a record or the sound blocks before it) and the count of
// records read set to records, so that the next scan_next reads record
// records + 1 as it would have been read there. The status is ok again (a
// damage found later is found again when reached); what the scan gathered
// (warnings, sound facts, delays read ahead) is kept. False when the file
// cannot be moved there.
bool scan_resume(Scan& scan, std::int64_t offset, std::int32_t records);

// The picture the last record left: pixels a row after row, stride bytes
// apart, and 256 colours of 8-bit red, green, blue (FLI's 6-bit values
// widened as (v << 2) | (v >> 4)). A deep picture has no colours: its pixels
// are 3 bytes of 8-bit red, green, blue, rgb is true and colors null.
struct PictureView {
    const std::uint8_t* pixels;
    int width;
    int height;
    std::size_t stride;
    const std::uint8_t* colors;
    bool rgb = false;
};
PictureView scan_picture(Scan& scan);
// The 8-bit red, green and blue of pixel x of a row of the view.
inline const std::uint8_t* view_color(const PictureView& view, const std::uint8_t* row, int x) {
    return view.rgb ? row + 3 * static_cast<std::size_t>(x) : view.colors + 3 * std::size_t{row[x]};
}
// The time from one picture to the next: the header's ticks (FLI) or
// milliseconds (FLC); in a file with sound, the first sound block's samples
// at its rate.
Period scan_period(const Scan& scan);
// Whether the records' delays time the pictures, and why, for a choice, the
// file's kind (flc; own_pace when its sound blocks or a fixed pace time it)
// and its records' delay fields: the one place where that is chosen.
DelayReason delay_reason(DelayChoice choice, bool flc, bool own_pace,
                         const std::vector<std::uint16_t>& fields);
bool delays_followed(DelayReason reason);
// The time picture number (from 1) is shown: its record's delay where the
// delays are followed and it sets one, else scan_period.
Period picture_period(const Scan& scan, std::int32_t number);
// What the records' delays are and what was made of them, in one line
// ("per-record delays followed (...): ..."); empty for an FLI file and for
// one whose records set none, when the choice was left to the tool.
std::string delays_line(const Scan& scan);
// The name of a reason for JSON: "differ", "pace", "marker", ...
const char* delay_reason_name(DelayReason reason);
// The pictures' durations as the tool times them: the shortest and longest
// in milliseconds and the whole in seconds.
struct PictureTimes {
    double min_ms = 0;
    double max_ms = 0;
    double seconds = 0;
    std::uint32_t set = 0;        // picture records whose field is not 0
    std::uint16_t min_field = 0;  // of those fields
    std::uint16_t max_field = 0;
};
PictureTimes picture_times(const Scan& scan);

// The variant a file is and every figure that follows from it, in one line
// ("sound blocks: ..."); empty for a plain file.
std::string variant_line(const Scan& scan);
// The variant's name for JSON: "plain", "sound", "short_header", "directions".
const char* variant_name(Variant variant);
// Variant directions: the direction (1..D) and the picture in it (1..F) of
// picture number (1..D x F, counting pictures only); {0, 0} otherwise.
struct DirectionPlace {
    int direction = 0;
    int picture = 0;
};
DirectionPlace direction_of(const Scan& scan, std::int32_t picture);

bool has_warnings(const Scan& scan);
// One line for each kind of warning found: its first occurrence, and how many
// records had it when more than one did.
std::vector<std::string> warning_lines(const Scan& scan);
// A one-line summary of the file's state: "ok", "damaged: ...", "refused: ...".
std::string status_word(FileStatus status);
// 64000 as "64,000".
std::string thousands(std::uint64_t v);

// The name of a chunk type in an FLI file, or an FLC file with flc, or a
// deep-colour one with deep.
const char* chunk_type_name(std::uint16_t type, bool flc = false, bool deep = false);
// Whether the type is one of the chunks that later editors or the format's
// development put in frame records (CEL_DATA, LABEL to PATHMAP, types 1, 10
// and 14), which are no part of the picture.
bool is_other_chunk(std::uint16_t type);
// Whether a chunk of the type is drawn by some reader of 8-bit or deep FLI
// or FLC files (the colour, pixel and deep-colour pixel chunks): the chunks
// a re-encoding writes anew. The others (the postage stamp, the chunks of
// other editors, unknown types) no reader draws.
bool is_picture_chunk(std::uint16_t type);
// What the pixels of the file are: "depth 24 (RGB)", "depth 16 (RGB565)",
// "depth 15 (RGB555)" for deep-colour files, "depth 8" for the others.
std::string depth_name(const Scan& scan);

}  // namespace tw
