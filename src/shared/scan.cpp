#include "shared/scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "fli/decoder.h"
#include "fli/records.h"
#include "platform/machine.h"

namespace tw {
namespace {

// 128 KiB: a larger window costs its first touch (about a millisecond a file
// in page faults for 1 MiB), and the reads gain nothing from it.
constexpr std::size_t READ_AHEAD = 1 << 17;
// The window's slack in front, for the bytes it keeps to lie in their page as
// in the file.
constexpr std::size_t WINDOW_ALIGN = 4096;

// Reads up to size bytes, taking up short and interrupted reads; fewer only
// at the end of the file or on an error, which ends reading as the end does.
std::size_t read_up_to(int fd, std::uint8_t* to, std::size_t size) {
    std::size_t moved = 0;
    while (moved < size) {
        const ssize_t n = ::read(fd, to + moved, size - moved);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        moved += static_cast<std::size_t>(n);
    }
    return moved;
}

// Makes at least n bytes from window_begin on available, reading on from the
// file when needed; false when the file ends first (the bytes that are there
// stay available).
bool ensure(Scan& scan, std::size_t n) {
    if (scan.window_end - scan.window_begin >= n) return true;
    if (scan.window_eof) return false;
    const std::size_t have = scan.window_end - scan.window_begin;
    // The bytes not yet used go to the front, at the place in the first page
    // where the next read lands as the file lies in pages.
    const std::size_t lead = static_cast<std::size_t>((scan.window_file_end - have) % WINDOW_ALIGN);
    std::memmove(scan.window.data() + lead, scan.window.data() + scan.window_begin, have);
    scan.window_begin = lead;
    scan.window_end = lead + have;
    std::size_t room = scan.window.size() - scan.window_end;
    // A regular file is read to the size fstat gave at its open, and no
    // further read is made only to be told that it ends there (a file that
    // grows meanwhile is read as it was then, which its size in the report
    // says too).
    bool to_end = false;
    if (scan.regular_file) {
        const auto size = static_cast<std::uint64_t>(scan.file_size);
        const std::uint64_t left = size > scan.window_file_end ? size - scan.window_file_end : 0;
        if (left <= room) {
            room = static_cast<std::size_t>(left);
            to_end = true;
        }
    }
    const std::size_t got = room == 0 ? 0 : read_up_to(scan.fd, scan.window.data() + scan.window_end, room);
    scan.window_end += got;
    scan.window_file_end += got;
    if (got < room || to_end) scan.window_eof = true;
    return scan.window_end - scan.window_begin >= n;
}

// Makes the window hold at least n bytes (FLC records may be larger than
// its usual size); false when that much memory cannot be had.
bool ensure_room(Scan& scan, std::size_t n) {
    if (scan.window.size() >= WINDOW_ALIGN + n) return true;
    try {
        scan.window.resize(WINDOW_ALIGN + n + READ_AHEAD);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::string format(const char* fmt, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

void warn(Scan& scan, WarningKind kind, std::int64_t offset, const std::string& text) {
    Warning& w = scan.warnings[static_cast<std::size_t>(kind)];
    if (!w.seen) {
        w.seen = true;
        w.text = text;
        w.offset = offset;
    }
    ++w.records;
}

void fail(Scan& scan, FileStatus status, std::int64_t offset, std::int32_t record,
          const std::string& problem) {
    scan.status = status;
    scan.damage.problem = problem;
    scan.damage.offset = offset;
    scan.damage.record = record;
}

// What the frame walk told of one record (fli/notes.h), gathered for its
// warnings: each kind once a record, at the offset it was first met.
struct RecordNotes {
    Scan* scan;
    std::int64_t offset;  // the record's file offset
    const std::uint8_t* record = nullptr;
    std::uint32_t length = 0;     // the record's bytes
    std::uint32_t size_mask = 0;  // what of a chunk's size field moves the walk
    bool large = false;
    bool zero = false;
    bool past = false;
    bool missing = false;
    bool data_past_chunk = false;
    bool pixels_outside = false;
    bool short_copy = false;
    bool colors_past_255 = false;
    bool lines_past = false;
    bool opcode = false;
    std::uint32_t opcode_word = 0;
    std::int64_t lines_past_at = 0;
    std::int64_t opcode_at = 0;
    std::int64_t large_at = 0;
    std::int64_t zero_at = 0;
    std::int64_t past_at = 0;
    std::int64_t data_at = 0;  // the first chunk whose data was cut, reached outside or fell short
    std::uint32_t walked = 0;
};

// A chunk that no reader draws, for a re-encoding to keep: the bytes the
// walk passes over for it, when they are all in the record and its size
// field says no more (an FLI chunk's high bits, which the walk drops, would
// move a reader of another kind elsewhere).
void keep_chunk(RecordNotes& r, std::uint32_t at) {
    const std::uint32_t field = get_u32(r.record + at);
    if ((field & r.size_mask) != field || field < CHUNK_HEADER_SIZE || field > r.length - at) return;
    const std::uint32_t step = field;
    Scan& scan = *r.scan;
    scan.kept_chunks.insert(scan.kept_chunks.end(), r.record + at, r.record + at + step);
    ++scan.kept_chunk_count;
}

void take_note(void* context, Note what, std::uint32_t at, std::uint32_t value) {
    auto& r = *static_cast<RecordNotes*>(context);
    const std::int64_t where = r.offset + at;
    switch (what) {
        case Note::chunk:
            ++r.scan->chunk_types[static_cast<std::uint16_t>(value)];
            if (r.scan->keep && !is_picture_chunk(static_cast<std::uint16_t>(value))) keep_chunk(r, at);
            break;
        case Note::chunk_size_high:
            if (!r.large) r.large_at = where;
            r.large = true;
            break;
        case Note::chunk_size_zero:
            if (!r.zero) r.zero_at = where;
            r.zero = true;
            break;
        case Note::chunk_past_record:
            if (!r.past) r.past_at = where;
            r.past = true;
            break;
        case Note::chunks_missing:
            r.missing = true;
            r.walked = value;
            break;
        case Note::data_past_chunk:
        case Note::pixels_outside:
        case Note::short_copy:
            if (r.data_at == 0) r.data_at = where;
            r.data_past_chunk = r.data_past_chunk || what == Note::data_past_chunk;
            r.pixels_outside = r.pixels_outside || what == Note::pixels_outside;
            r.short_copy = r.short_copy || what == Note::short_copy;
            break;
        case Note::colors_past_255:
            r.colors_past_255 = true;
            break;
        case Note::lines_past_picture:
            if (!r.lines_past) r.lines_past_at = where;
            r.lines_past = true;
            break;
        case Note::undefined_opcode:
            if (!r.opcode) {
                r.opcode_at = where;
                r.opcode_word = value;
            }
            r.opcode = true;
            break;
    }
}

// Decodes one record as the player does, and turns what the walk met into the
// record's warnings. Gives whether every chunk of its count was there whole.
bool decode_record(Scan& scan, const std::uint8_t* record, std::int32_t size, std::int64_t offset) {
    if (scan.headers_only) return true;
    const std::int32_t number = scan.records + 1;
    RecordNotes r{&scan, offset};
    const NoteSink sink{take_note, &r};
    // Onto the scan's own canvas, never shown: the colours go to its colour
    // map alone.
    const ChunkTable& table = !scan.flc              ? FLI_CHUNKS
                              : scan.deep_bytes == 3 ? DEEP24_CHUNKS
                              : scan.deep_bytes == 2 ? DEEP16_CHUNKS
                                                     : FLC_CHUNKS;
    r.record = record;
    r.length = static_cast<std::uint32_t>(size);
    r.size_mask = table.size_mask;
    scan.kept_chunks.clear();
    scan.kept_chunk_count = 0;
    scan.record_delay = get_u16(record + 8);
    walk_frame(table, &scan.canvas.s, record, static_cast<std::uint32_t>(size), 0, &sink);
    const unsigned width = scan.canvas.s.width;
    const unsigned height = scan.canvas.s.height;
    const std::int64_t data_at = r.data_at;
    // A count of 0x8000 or more: no writer makes one, no record can hold that
    // many chunks, and the walk (as the player) reads it as negative and
    // shows none of the record's chunks.
    if (get_u16(record + 6) >= 0x8000) {
        warn(scan, WarningKind::chunk_count, offset,
             format("record %d at offset %lld: chunk count says %u, more than its %d bytes can hold (at most "
                    "%d chunks); read as %d, none of its chunks is shown",
                    number, static_cast<long long>(offset), get_u16(record + 6), size,
                    (size - static_cast<std::int32_t>(FRAME_HEADER_SIZE)) /
                        static_cast<std::int32_t>(CHUNK_HEADER_SIZE),
                    frame_chunks(record)));
    }
    // A count that promises more chunks than the record holds; the chunks
    // that end the walk by their size have their own warnings.
    if (r.missing && !r.zero && !r.past) {
        warn(scan, WarningKind::chunk_count, offset,
             format("record %d at offset %lld: chunk count says %d, the record holds %u", number,
                    static_cast<long long>(offset), frame_chunks(record), r.walked));
    }
    if (r.large) {
        warn(scan, WarningKind::chunk_size_large, r.large_at,
             format(
                 "record %d: chunk at offset %lld has a size field above 65,535; only its low 16 bits count",
                 number, static_cast<long long>(r.large_at)));
    }
    if (r.zero) {
        warn(scan, WarningKind::chunk_size_zero, r.zero_at,
             format("record %d: chunk at offset %lld has a size of 0 (low 16 bits); the record ends there",
                    number, static_cast<long long>(r.zero_at)));
    }
    if (r.past) {
        warn(scan, WarningKind::chunk_past_record, r.past_at,
             format("record %d: chunk at offset %lld runs past the end of its record", number,
                    static_cast<long long>(r.past_at)));
    }
    if (r.data_past_chunk) {
        warn(scan, WarningKind::data_past_chunk, data_at,
             format("record %d: chunk data runs past the end of its chunk (first at offset %lld)", number,
                    static_cast<long long>(data_at)));
    }
    if (r.pixels_outside) {
        warn(scan, WarningKind::pixels_outside, data_at,
             format("record %d: pixel data reaches past the %u x %u picture (first at offset %lld)", number,
                    width, height, static_cast<long long>(data_at)));
    }
    if (r.short_copy) {
        warn(scan, WarningKind::short_copy, data_at,
             format("record %d: %s chunk holds fewer than %s bytes (first at offset %lld)", number,
                    scan.deep_bytes != 0 ? "copy" : "FLI_COPY",
                    thousands(std::uint64_t{width} * height * (scan.deep_bytes != 0 ? scan.deep_bytes : 1))
                        .c_str(),
                    static_cast<long long>(data_at)));
    }
    if (r.colors_past_255) {
        warn(scan, WarningKind::colors_past_255, offset,
             format("record %d at offset %lld: colours past index 255 are dropped", number,
                    static_cast<long long>(offset)));
    }
    if (r.lines_past) {
        warn(scan, WarningKind::lines_past_picture, r.lines_past_at,
             format("record %d: DELTA_FLC skips past the %u lines of the picture (first at offset %lld); the "
                    "chunk ends there",
                    number, height, static_cast<long long>(r.lines_past_at)));
    }
    if (r.opcode) {
        warn(scan, WarningKind::undefined_opcode, r.opcode_at,
             format("record %d: DELTA_FLC opcode 0x%04X means nothing (first at offset %lld); the chunk ends "
                    "there",
                    number, r.opcode_word, static_cast<long long>(r.opcode_at)));
    }
    return !r.past && !r.missing;
}

bool expects_ring(const Scan& scan) {
    return scan.flc ? flc_frames(scan.header) >= 1 : header_frames(scan.header) >= 1;
}

// The records the file is to hold: its pictures and the ring frame, and in a
// unit animation each direction's own ring frame besides.
std::int32_t records_due(const Scan& scan) {
    if (scan.variant == Variant::directions)
        return std::int32_t{scan.unit.directions} * (std::int32_t{scan.unit.pictures} + 1);
    return scan.pictures + (expects_ring(scan) ? 1 : 0);
}

std::string record_name(const Scan& scan, std::int32_t number) {
    if (scan.variant == Variant::directions) {
        const std::int32_t each = scan.unit.pictures + 1;
        const std::int32_t direction = (number - 1) / each + 1;
        const std::int32_t at = (number - 1) % each + 1;
        if (at == each) return format("record %d (direction %d's ring frame)", number, direction);
        return format("record %d (direction %d, picture %d of %d)", number, direction, at, each - 1);
    }
    if (number == scan.pictures + 1) return format("record %d (the ring frame)", number);
    return format("record %d (picture %d of %d)", number, number, scan.pictures);
}

const char* record_kind_name(std::uint16_t magic) {
    switch (magic) {
        case PREFIX_MAGIC:
            return "a prefix record (0xF100)";
        case SCRIPT_MAGIC:
            return "a script record (0xF1E0)";
        case SEGMENT_TABLE_MAGIC:
            return "a segment table (0xF1FB)";
        case HUFFMAN_TABLE_MAGIC:
            return "a Huffman table (0xF1FC)";
        default:
            return "a record";
    }
}

// An FLI file that ends after its last picture: the player plays it once and
// stops with an error, so the warning tells how to make a file that loops
// (the same pictures and speed re-encoded with a ring frame added).
std::string no_ring_text(std::int64_t offset) {
    return format(
        "no ring frame: the file ends after the last picture, at offset %lld (fine in a show of several "
        "files; played alone the player stops there after one pass, with status 255; for a file that "
        "loops: tarnwick-tool make --ring FILE OUT.fli)",
        static_cast<long long>(offset));
}

void notice(Scan& scan, std::int64_t offset, const std::string& text) {
    scan.notices.push_back({text, offset});
}

// Moves reading on to the file offset at, ahead of where it stands.
void skip_to(Scan& scan, std::int64_t at) {
    const auto ahead = static_cast<std::uint64_t>(at - scan.position);
    if (ahead <= scan.window_end - scan.window_begin) {
        scan.window_begin += static_cast<std::size_t>(ahead);
    } else {
        ::lseek(scan.fd, static_cast<off_t>(at), SEEK_SET);
        scan.window_begin = scan.window_end = 0;
        scan.window_file_end = static_cast<std::uint64_t>(at);
        scan.window_eof = false;
    }
    scan.position = at;
}

// What one sound block tells, into the scan's sound facts and warnings.
void note_sound_block(Scan& scan, std::int64_t offset, std::uint32_t n, std::uint16_t rate, bool usual) {
    SoundFacts& s = scan.sound;
    const std::uint32_t number = ++s.blocks;
    const auto at = static_cast<long long>(offset);
    if (number == 1) {
        s.first_offset = offset;
        s.block_samples = n;
        if (!scan.flc) {
            warn(scan, WarningKind::sound_player, offset,
                 format("the player reads no sound blocks: it stops at the first, at offset %lld, as at a "
                        "record of magic 0x%04X",
                        at, SOUND_MAGIC));
        }
    } else if (n != s.block_samples) {
        warn(scan, WarningKind::sound_block_size, offset,
             format("sound block %u at offset %lld holds %s samples, the first %s: the pictures are timed by "
                    "the first",
                    number, at, thousands(n).c_str(), thousands(s.block_samples).c_str()));
    }
    if (!usual) {
        warn(scan, WarningKind::sound_subheader, offset,
             format("sound block %u at offset %lld: the words around its rate are not 0, 1, 10, 0", number,
                    at));
    }
    if (n == 0) {
        warn(scan, WarningKind::sound_empty, offset,
             format("sound block %u at offset %lld holds no samples", number, at));
    }
    s.samples += n;
    if (rate == 0) {
        warn(scan, WarningKind::sound_rate_zero, offset,
             format("sound block %u at offset %lld has a rate of 0: its %s samples cannot be timed and are "
                    "left out of the duration",
                    number, at, thousands(n).c_str()));
        return;
    }
    if (s.rate == 0) {
        s.rate = rate;
    } else if (rate != s.last_rate) {
        ++s.rate_changes;
        warn(scan, WarningKind::sound_rate_change, offset,
             format("sound block %u at offset %lld: the rate changes from %s Hz to %s Hz", number, at,
                    thousands(s.last_rate).c_str(), thousands(rate).c_str()));
    }
    s.last_rate = rate;
    s.seconds += static_cast<double>(n) / rate;
}

// Walks the sound blocks that stand at offset, one after another, handing
// their samples to the scan's sink; offset and the scan's position end after
// them. Each is bounded by the bytes there are: a block whose size runs past
// the end of the file is damage, found before a sample of it is handed on.
// Gives false when it found damage.
bool take_sound(Scan& scan, std::int64_t& offset) {
    while (ensure(scan, CHUNK_HEADER_SIZE) &&
           frame_magic(scan.window.data() + scan.window_begin) == SOUND_MAGIC) {
        const auto at = static_cast<long long>(offset);
        const std::uint32_t number = scan.sound.blocks + 1;
        if (!ensure(scan, SOUND_HEADER_SIZE)) {
            fail(scan, FileStatus::damaged, offset, scan.records + 1,
                 format("sound block %u at offset %lld: its header is cut short (%zu of 16 bytes)", number,
                        at, scan.window_end - scan.window_begin));
            return false;
        }
        const std::uint8_t* b = scan.window.data() + scan.window_begin;
        const std::uint32_t n = sound_samples(b);
        const std::uint16_t rate = sound_rate(b);
        const std::uint64_t whole = std::uint64_t{n} + SOUND_HEADER_SIZE;
        const std::int64_t left = scan.file_size - offset;
        if (scan.regular_file && whole > static_cast<std::uint64_t>(left)) {
            fail(scan, FileStatus::damaged, offset, scan.records + 1,
                 format("sound block %u at offset %lld: its size says %s samples, the file holds %s bytes "
                        "after its header",
                        number, at, thousands(n).c_str(),
                        thousands(static_cast<std::uint64_t>(left) - SOUND_HEADER_SIZE).c_str()));
            return false;
        }
        note_sound_block(scan, offset, n, rate, sound_header_usual(b));
        if (scan.keep) scan.kept_blocks.insert(scan.kept_blocks.end(), b, b + SOUND_HEADER_SIZE);
        scan.window_begin += SOUND_HEADER_SIZE;
        // The samples go by in the pieces the window holds: no block is
        // held whole, whatever its size.
        std::uint64_t rest = n;
        while (rest > 0) {
            if (scan.window_end == scan.window_begin && !ensure(scan, 1)) {
                fail(scan, FileStatus::damaged, offset, scan.records + 1,
                     format("sound block %u at offset %lld: cut short, %s of its %s samples are there",
                            number, at, thousands(n - rest).c_str(), thousands(n).c_str()));
                return false;
            }
            const std::size_t piece =
                static_cast<std::size_t>(std::min<std::uint64_t>(rest, scan.window_end - scan.window_begin));
            const std::uint8_t* samples = scan.window.data() + scan.window_begin;
            if (scan.sound_sink.take != nullptr)
                scan.sound_sink.take(scan.sound_sink.context, samples, piece, rate);
            if (scan.keep) scan.kept_blocks.insert(scan.kept_blocks.end(), samples, samples + piece);
            scan.window_begin += piece;
            rest -= piece;
        }
        offset += static_cast<std::int64_t>(whole);
        scan.position = offset;
    }
    return true;
}

// Where the records start: a sound block there makes the file one with sound,
// timed by that block when it has samples and a rate.
void find_variant(Scan& scan) {
    if (!ensure(scan, SOUND_HEADER_SIZE)) return;
    const std::uint8_t* b = scan.window.data() + scan.window_begin;
    if (frame_magic(b) != SOUND_MAGIC) return;
    scan.variant = Variant::sound;
    // A block that runs past the end of the file times nothing (it is damage).
    const std::uint64_t whole = std::uint64_t{sound_samples(b)} + SOUND_HEADER_SIZE;
    const bool fits =
        !scan.regular_file || whole <= static_cast<std::uint64_t>(scan.file_size - scan.position);
    if (fits && sound_samples(b) > 0 && sound_rate(b) > 0) {
        scan.sound.timed = true;
        scan.sound.period_samples = sound_samples(b);
        scan.sound.period_rate = sound_rate(b);
    }
}

// A unit animation's 40 header bytes and its records: the words in their
// places, a header frame count of D x F, and D x (F + 1) frame records one
// after another from the first, each whole in the file, with no frame record
// after them. Only their headers are read (at most 16 bytes a record, beside
// the window, which stays where it is); anything that disagrees leaves the
// file a plain FLC.
void find_directions(Scan& scan) {
    const std::uint8_t* h = scan.header.bytes;
    const auto word = [&](std::size_t at) { return get_u16(h + at); };
    if (!scan.regular_file || scan.deep_bytes != 0 || header_magic(scan.header) != FLC_MAGIC) return;
    if (word(UNIT_WORDS_OFFSET) != UNIT_TAG || word(UNIT_240_AT) != UNIT_240 ||
        word(UNIT_240_AT + 2) != UNIT_240)
        return;
    const std::uint32_t d = word(UNIT_DIRECTIONS_AT);
    const std::uint32_t f = word(UNIT_PICTURES_AT);
    if (d == 0 || f == 0 || d * f != flc_frames(scan.header)) return;
    const std::uint64_t due = std::uint64_t{d} * (f + 1);
    std::int64_t at = scan.first_frame;
    for (std::uint64_t i = 0; i <= due; ++i) {
        std::uint8_t b[FRAME_HEADER_SIZE];
        const bool read =
            at + static_cast<std::int64_t>(FRAME_HEADER_SIZE) <= scan.file_size &&
            ::pread(scan.fd, b, sizeof b, static_cast<off_t>(at)) == static_cast<ssize_t>(sizeof b);
        const bool frame = read && frame_magic(b) == FRAME_MAGIC && get_u32(b) >= FRAME_HEADER_SIZE &&
                           static_cast<std::int64_t>(get_u32(b)) <= scan.file_size - at;
        if (i == due) {
            if (frame) return;  // more records than the numbers say
            break;
        }
        if (!frame) return;
        at += get_u32(b);
    }
    scan.variant = Variant::directions;
    DirectionFacts& u = scan.unit;
    u.directions = static_cast<std::uint16_t>(d);
    u.pictures = static_cast<std::uint16_t>(f);
    u.anchor_x = word(UNIT_ANCHOR_X_AT);
    u.anchor_y = word(UNIT_ANCHOR_Y_AT);
    u.duration_ms = word(UNIT_DURATION_AT);
    std::memcpy(u.words.data(), h + UNIT_WORDS_OFFSET, UNIT_WORDS_SIZE);
}

// After the header of an FLC file: the tests of the header, the canvas, and
// where the frame records start. Gives false when the file is refused.
bool open_flc(Scan& scan) {
    const FliHeader& h = scan.header;
    const FlcHeaderStatus status = test_flc_header(h);
    switch (status) {
        case FlcHeaderStatus::other_depth:
            if (header_magic(h) == FLIC_COMPRESSED_MAGIC || header_magic(h) == FLIC_COMPRESSED_MAGIC_2) {
                fail(
                    scan, FileStatus::refused, 4, 0,
                    format("EGI's compressed FLIC (magic 0x%04X), whose records are compressed whole, is not "
                           "read; FLI, 8-bit FLC and FLC of depth 15, 16 or 24 (magic 0xAF12 or 0xAF44) are "
                           "read",
                           header_magic(h)));
                return false;
            }
            fail(scan, FileStatus::refused, 12, 0,
                 format("pictures of depth %u (magic 0x%04X); FLI, 8-bit FLC and FLC of depth 15, 16 or 24 "
                        "(magic 0xAF12 or 0xAF44) are read",
                        header_depth(h), header_magic(h)));
            return false;
        case FlcHeaderStatus::bad_size:
            fail(scan, FileStatus::refused, 8, 0,
                 format("picture size %u x %u is outside 1 x 1 to 8192 x 8192", header_width(h),
                        header_height(h)));
            return false;
        case FlcHeaderStatus::ok:
        case FlcHeaderStatus::deep:
            break;
    }
    // A reading of the records' layout alone needs no picture.
    const bool made = scan.headers_only || (status == FlcHeaderStatus::deep
                                                ? canvas_deep(scan.canvas, header_width(h), header_height(h),
                                                              static_cast<std::uint8_t>(header_depth(h)))
                                                : canvas_flc(scan.canvas, header_width(h), header_height(h)));
    if (!made) {
        fail(scan, FileStatus::refused, 8, 0,
             format("picture size %u x %u: not enough memory for it", header_width(h), header_height(h)));
        return false;
    }
    scan.flc = true;
    scan.header_read = true;
    if (status == FlcHeaderStatus::deep) {
        const std::uint16_t depth = header_depth(h);
        scan.deep_bytes = deep_pixel_bytes(depth);
        scan.deep_format = depth == 24 ? DeepFormat::bgr24
                           : depth == 15 || (scan.rgb555 && header_magic(h) == FLC_MAGIC)
                               ? DeepFormat::rgb555
                               : DeepFormat::rgb565;
    }
    scan.record_limit = flc_record_limit(h);
    const std::uint16_t frames = flc_frames(h);
    scan.pictures = frames < 1 ? 1 : frames;
    if (frames < 1) {
        warn(scan, WarningKind::frame_count, 6,
             "header frame count is 0: only the first record is a picture");
    }
    if (header_size(h) != static_cast<std::uint64_t>(scan.file_size)) {
        warn(scan, WarningKind::size_field, 0,
             format("header size field says %u bytes, the file has %lld", header_size(h),
                    static_cast<long long>(scan.file_size)));
    }
    if (header_depth(h) == 0 && scan.variant != Variant::short_header) {
        warn(scan, WarningKind::depth_field, 12, "header depth field is 0; the pictures are read as 8-bit");
    }
    if (scan.variant == Variant::short_header) {
        // Its colours are 6-bit as the card takes them; the records follow
        // the 12 bytes.
        scan.canvas.six_bit = true;
        scan.position = scan.first_frame = SHORT_HEADER_SIZE;
        return true;
    }
    // Records start at the first frame's offset. One that cannot be right
    // (inside the header or past the file) is not followed.
    const std::uint32_t first = flc_first_frame(h);
    std::int64_t start = FLI_HEADER_SIZE;
    if (first == 0) {
        notice(scan, 80, "the header gives no first-frame offset; records are read from offset 128");
    } else if (first < FLI_HEADER_SIZE || first >= scan.file_size) {
        warn(scan, WarningKind::frame_offsets, 80,
             format("header's first-frame offset %u lies outside the records; they are read from offset 128",
                    first));
    } else {
        start = first;
    }
    scan.position = FLI_HEADER_SIZE;
    // The sound block that files with sound start with, right after the
    // header: the records start there, whatever the first-frame offset says.
    if (start > scan.position && ensure(scan, CHUNK_HEADER_SIZE) &&
        frame_magic(scan.window.data() + scan.window_begin) == SOUND_MAGIC) {
        start = scan.position;
    }
    if (start > scan.position) {
        // What lies between the header and the first frame: the editor's
        // settings as a prefix record, or bytes of no record.
        std::int64_t gap_at = scan.position;
        if (ensure(scan, FRAME_HEADER_SIZE) &&
            frame_magic(scan.window.data() + scan.window_begin) == PREFIX_MAGIC) {
            const std::uint32_t size = get_u32(scan.window.data() + scan.window_begin);
            if (size >= FRAME_HEADER_SIZE && size <= start - scan.position) {
                if (scan.keep && ensure_room(scan, size) && ensure(scan, size)) {
                    const std::uint8_t* prefix = scan.window.data() + scan.window_begin;
                    scan.kept_blocks.assign(prefix, prefix + size);
                }
                scan.prefix_offset = scan.position;
                scan.prefix_size = size;
                notice(
                    scan, scan.position,
                    format(
                        "a prefix record (0xF100) of %u bytes at offset %lld (the editor's settings, not a "
                        "picture), skipped",
                        size, static_cast<long long>(scan.position)));
                gap_at += size;
            }
        }
        if (start > gap_at) {
            notice(scan, gap_at,
                   format("%lld bytes at offset %lld, between the header and the first frame record, skipped",
                          static_cast<long long>(start - gap_at), static_cast<long long>(gap_at)));
        }
        skip_to(scan, start);
    }
    scan.first_frame = start;
    find_variant(scan);
    if (scan.variant == Variant::plain) find_directions(scan);
    return true;
}

// Whether the bytes at the start of the file (have of them) are a game's
// 12-byte FLC header: the FLC magic and a frame record right after it (its magic where a 128-byte header has
// its speed, its size one that the file holds).
bool short_header_at(const std::uint8_t* b, std::size_t have, std::int64_t file_size) {
    if (have < SHORT_HEADER_SIZE + FRAME_HEADER_SIZE) return false;
    if (get_u16(b + 4) != FLC_MAGIC || frame_magic(b + SHORT_HEADER_SIZE) != FRAME_MAGIC) return false;
    const std::uint32_t size = get_u32(b + SHORT_HEADER_SIZE);
    return size >= FRAME_HEADER_SIZE &&
           static_cast<std::int64_t>(size) <= file_size - static_cast<std::int64_t>(SHORT_HEADER_SIZE);
}

// Back to a new scan of path, keeping the buffers of the one before.
void scan_reset(Scan& scan, const std::string& path) {
    auto window = std::move(scan.window);
    const bool rgb555 = scan.rgb555;
    const SoundSink sink = scan.sound_sink;
    const DelayChoice delay_choice = scan.delay_choice;
    const bool timed_export = scan.timed_export;
    const bool headers_only = scan.headers_only;
    const bool keep = scan.keep;
    Canvas canvas = std::move(scan.canvas);
    scan = Scan{};
    scan.keep = keep;
    scan.window = std::move(window);
    scan.canvas = std::move(canvas);
    scan.rgb555 = rgb555;
    scan.sound_sink = sink;
    scan.delay_choice = delay_choice;
    scan.timed_export = timed_export;
    scan.headers_only = headers_only;
    scan.path = path;
}

// Opens the file for reading: a folder is no file to read. Gives the
// descriptor and what fstat told of it in *st, or -1 with errno set.
int open_file(const std::string& path, struct stat* st) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return -1;
    if (::fstat(fd, st) != 0 || S_ISDIR(st->st_mode)) {
        const int error = S_ISDIR(st->st_mode) ? EISDIR : errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool open_descriptor(Scan& scan, const struct stat& st);

}  // namespace

void scan_refuse(Scan& scan, const std::string& path, const std::string& problem) {
    scan_reset(scan, path);
    fail(scan, FileStatus::refused, -1, 0, problem);
}

bool scan_open(Scan& scan, const std::string& path) {
    scan_reset(scan, path);
    struct stat st {};
    scan.fd = open_file(path, &st);
    if (scan.fd < 0) {
        const int error = errno;
        fail(scan, FileStatus::refused, -1, 0,
             error == EISDIR ? std::string("cannot open: is a directory")
                             : format("cannot open: %s", std::strerror(error != 0 ? error : EIO)));
        return false;
    }
    return open_descriptor(scan, st);
}

namespace {

// Reads the delay field of every frame record ahead, for a caller that times
// the pictures as they come: a scan of its own over the same open file that
// follows the records as scan_next does and decodes nothing. The file's
// offset is put back where it was. A file that cannot seek (a stream that
// reached scan_open as it is) is timed by the records as they come.
void read_delays_ahead(Scan& scan) {
    const off_t at = ::lseek(scan.fd, 0, SEEK_CUR);
    if (at < 0) return;
    Scan ahead;
    ahead.headers_only = true;
    ahead.delay_choice = DelayChoice::ignore;
    ahead.path = scan.path;
    ahead.fd = ::fcntl(scan.fd, F_DUPFD_CLOEXEC, 0);
    // A C library without that request (a browser's) still has the plain one.
    if (ahead.fd < 0) ahead.fd = ::fcntl(scan.fd, F_DUPFD, 0);
    if (ahead.fd < 0) return;
    struct stat st {};
    if (::fstat(ahead.fd, &st) == 0 && ::lseek(ahead.fd, 0, SEEK_SET) == 0 && open_descriptor(ahead, st)) {
        for (;;) {
            const Step step = scan_next(ahead);
            if (step == Step::end || step == Step::failed) break;
        }
    }
    scan_close(ahead);
    ::lseek(scan.fd, at, SEEK_SET);
    scan.delays.fields = std::move(ahead.delays.fields);
    scan.delays.ring = ahead.delays.ring;
    scan.delays.read_ahead = true;
}

// The choice made for the records' delays once their fields are known (or,
// for the choices that need no fields, at once).
void decide_delays(Scan& scan) {
    RecordDelays& d = scan.delays;
    d.reason = delay_reason(scan.delay_choice, scan.flc,
                            scan.sound.timed || scan.variant == Variant::short_header, d.fields);
    d.followed = delays_followed(d.reason);
}

// At open: what the choice makes of the records' delays so far. An export
// that times pictures as they come has every record's field read first.
void open_delays(Scan& scan) {
    if (scan.flc && scan.timed_export && scan.delay_choice != DelayChoice::ignore && !scan.headers_only)
        read_delays_ahead(scan);
    decide_delays(scan);
}

// scan_open once the file is open (scan.fd) and st tells what it is.
bool open_descriptor(Scan& scan, const struct stat& st) {
    if (scan.window.size() != WINDOW_ALIGN + READ_AHEAD + FRAME_BUFFER_SIZE)
        scan.window.resize(WINDOW_ALIGN + READ_AHEAD + FRAME_BUFFER_SIZE);
    canvas_fli(scan.canvas);
    scan.file_size = static_cast<std::int64_t>(st.st_size);
    scan.regular_file = S_ISREG(st.st_mode) && st.st_size > 0;

    const bool whole_header = ensure(scan, FLI_HEADER_SIZE);
    if (short_header_at(scan.window.data() + scan.window_begin, scan.window_end - scan.window_begin,
                        scan.file_size)) {
        // The 12 bytes as the fields of a 128-byte FLC header: 8-bit pixels,
        // no speed, no frame offsets.
        std::memset(scan.header.bytes, 0, FLI_HEADER_SIZE);
        std::memcpy(scan.header.bytes, scan.window.data() + scan.window_begin, SHORT_HEADER_SIZE);
        put_u16(scan.header.bytes + 12, FLC_DEPTH);
        scan.window_begin += SHORT_HEADER_SIZE;
        scan.variant = Variant::short_header;
        if (open_flc(scan)) {
            open_delays(scan);
            return true;
        }
        scan_close(scan);
        return false;
    }
    if (!whole_header) {
        fail(scan, FileStatus::damaged, 0, 0,
             format("file header cut short: the file holds %lld of its 128 bytes",
                    static_cast<long long>(scan.file_size)));
        scan_close(scan);
        return false;
    }
    std::memcpy(scan.header.bytes, scan.window.data() + scan.window_begin, FLI_HEADER_SIZE);
    scan.window_begin += FLI_HEADER_SIZE;
    if (header_magic(scan.header) != FLI_MAGIC) {
        const std::uint16_t magic = header_magic(scan.header);
        if (is_later_flic(magic)) {
            if (open_flc(scan)) {
                open_delays(scan);
                return true;
            }
            scan_close(scan);
            return false;
        }
        fail(scan, FileStatus::refused, 4, 0,
             format("not an FLI file: header magic 0x%04X, 0xAF11 expected", magic));
        scan_close(scan);
        return false;
    }
    scan.header_read = true;
    scan.position = static_cast<std::int64_t>(FLI_HEADER_SIZE);
    const std::int16_t frames = header_frames(scan.header);
    scan.pictures = frames < 1 ? 1 : frames;
    if (frames < 1) {
        warn(scan, WarningKind::frame_count, 6,
             format("header frame count is %d: the player shows only the first record", frames));
    }
    if (header_size(scan.header) != static_cast<std::uint64_t>(scan.file_size)) {
        warn(scan, WarningKind::size_field, 0,
             format("header size field says %u bytes, the file has %lld", header_size(scan.header),
                    static_cast<long long>(scan.file_size)));
    }
    if (header_width(scan.header) != SCREEN_WIDTH || header_height(scan.header) != SCREEN_HEIGHT) {
        warn(scan, WarningKind::odd_geometry, 8,
             format("header says %u x %u; the player shows every file as 320 x 200",
                    header_width(scan.header), header_height(scan.header)));
    }
    find_variant(scan);
    open_delays(scan);
    return true;
}

}  // namespace

Step scan_next(Scan& scan) {
    if (scan.fd < 0 || scan.status != FileStatus::ok)
        return scan.status == FileStatus::ok ? Step::end : Step::failed;
    const std::int32_t last = records_due(scan);
    if (scan.records >= last) return Step::end;
    const std::int32_t number = scan.records + 1;
    std::int64_t offset = scan.position;
    std::int32_t size = 0;
    std::uint32_t cut_by = 0;  // FLC: bytes of the record past the end of the file
    // Before record 1 they hold the prefix record already.
    if (number > 1) scan.kept_blocks.clear();
    // Sound blocks stand beside the records, in FLI and FLC alike.
    if (!take_sound(scan, offset)) return Step::failed;
    // FLC: records that are not frames are passed over on the way.
    while (scan.flc && ensure(scan, FRAME_HEADER_SIZE)) {
        const std::uint8_t* b = scan.window.data() + scan.window_begin;
        std::uint32_t field = 0;
        const FlcRecordStatus kind = test_flc_record_header(b, scan.record_limit, &field);
        if (kind == FlcRecordStatus::damaged) {
            if (frame_magic(b) != FRAME_MAGIC && frame_magic(b) != PREFIX_MAGIC &&
                frame_magic(b) != SCRIPT_MAGIC && frame_magic(b) != SEGMENT_TABLE_MAGIC &&
                frame_magic(b) != HUFFMAN_TABLE_MAGIC) {
                fail(scan, FileStatus::damaged, offset, number,
                     format("%s at offset %lld: record magic 0x%04X, 0xF1FA expected",
                            record_name(scan, number).c_str(), static_cast<long long>(offset),
                            frame_magic(b)));
            } else {
                fail(scan, FileStatus::damaged, offset, number,
                     format("%s at offset %lld: size field %u outside 16..%llu",
                            record_name(scan, number).c_str(), static_cast<long long>(offset), field,
                            static_cast<unsigned long long>(scan.record_limit)));
            }
            return Step::failed;
        }
        // A record longer than the rest of the file is cut short: nothing is
        // allocated past the file's end. A frame cut short is decoded as far
        // as it goes (below).
        const std::int64_t left = scan.file_size - offset;
        const bool fits = static_cast<std::int64_t>(field) <= left;
        const auto held = static_cast<std::uint32_t>(fits ? field : left);
        if ((!fits && kind != FlcRecordStatus::frame) || !ensure_room(scan, held) || !ensure(scan, held)) {
            fail(scan, FileStatus::damaged, offset, number,
                 format("%s at offset %lld: cut short, %lld of its %u bytes are there",
                        record_name(scan, number).c_str(), static_cast<long long>(offset),
                        static_cast<long long>(left < 0 ? 0 : left), field));
            return Step::failed;
        }
        if (kind == FlcRecordStatus::frame) {
            size = static_cast<std::int32_t>(held);
            cut_by = field - held;
            break;
        }
        // The window may have moved to hold the record whole.
        b = scan.window.data() + scan.window_begin;
        notice(scan, offset,
               format("record at offset %lld is %s of %u bytes, not a frame: skipped",
                      static_cast<long long>(offset), record_kind_name(frame_magic(b)), field));
        if (scan.keep) scan.kept_blocks.insert(scan.kept_blocks.end(), b, b + field);
        scan.window_begin += field;
        offset += field;
        scan.position = offset;
        if (!take_sound(scan, offset)) return Step::failed;
    }
    if (!ensure(scan, FRAME_HEADER_SIZE)) {
        const auto left = static_cast<long long>(scan.window_end - scan.window_begin);
        if (left == 0) {
            if (number == last && number == scan.pictures + 1) {
                // The player never plays an FLC, nor an FLI past its first
                // sound block: what it does at the end is no matter there.
                warn(scan, WarningKind::no_ring_frame, offset,
                     scan.flc || scan.variant == Variant::sound
                         ? format("no ring frame: the file ends after the last picture, at offset %lld (a "
                                  "viewer that loops goes from the last picture to the first)",
                                  static_cast<long long>(offset))
                         : no_ring_text(offset));
                return Step::end;
            }
            fail(scan, FileStatus::damaged, offset, number,
                 format("the file ends before %s, at offset %lld", record_name(scan, number).c_str(),
                        static_cast<long long>(offset)));
        } else {
            fail(scan, FileStatus::damaged, offset, number,
                 format("%s at offset %lld: frame header cut short (%lld of 16 bytes)",
                        record_name(scan, number).c_str(), static_cast<long long>(offset), left));
        }
        return Step::failed;
    }
    if (!scan.flc && test_record_header(scan.window.data() + scan.window_begin, &size) != RecordStatus::ok) {
        const std::uint8_t* b = scan.window.data() + scan.window_begin;
        if (frame_magic(b) != FRAME_MAGIC) {
            fail(scan, FileStatus::damaged, offset, number,
                 format("%s at offset %lld: frame magic 0x%04X, 0xF1FA expected",
                        record_name(scan, number).c_str(), static_cast<long long>(offset), frame_magic(b)));
        } else {
            fail(scan, FileStatus::damaged, offset, number,
                 format("%s at offset %lld: size field %d outside 16..65,057",
                        record_name(scan, number).c_str(), static_cast<long long>(offset), size));
        }
        return Step::failed;
    }
    if (!ensure(scan, static_cast<std::size_t>(size))) {
        fail(scan, FileStatus::damaged, offset, number,
             format("%s at offset %lld: cut short, %lld of its %d bytes are there",
                    record_name(scan, number).c_str(), static_cast<long long>(offset),
                    static_cast<long long>(scan.window_end - scan.window_begin), size));
        return Step::failed;
    }
    const std::uint8_t* record = scan.window.data() + scan.window_begin;
    scan.window_begin += static_cast<std::size_t>(size);
    // What the record is: the ring frame (a unit animation's last record), a
    // unit animation's own ring frame of a direction, which is no picture, or
    // a picture, numbered among the pictures.
    const bool ring = number == last && number > scan.pictures;
    const std::int32_t each = scan.variant == Variant::directions ? std::int32_t{scan.unit.pictures} + 1 : 0;
    const bool direction_ring = each != 0 && !ring && number % each == 0;
    const std::int32_t picture = each != 0 ? number - number / each : number;
    if (scan.flc) {
        // Its delay field, once (the fields read ahead at open are the same),
        // kept by picture number.
        if (ring) {
            scan.delays.ring = frame_delay(record);
        } else if (!direction_ring && scan.delays.fields.size() + 1 == static_cast<std::size_t>(picture)) {
            scan.delays.fields.push_back(frame_delay(record));
        }
    }
    const bool whole = decode_record(scan, record, size, offset);
    if (cut_by != 0) {
        // Only its padding missing: every chunk is there and was decoded.
        if (!whole) {
            fail(scan, FileStatus::damaged, offset, number,
                 format("%s at offset %lld: cut short, %d of its %u bytes are there",
                        record_name(scan, number).c_str(), static_cast<long long>(offset), size,
                        static_cast<std::uint32_t>(size) + cut_by));
            return Step::failed;
        }
        warn(scan, WarningKind::record_cut_padding, offset,
             format("%s at offset %lld: the file ends %u bytes before the end its size says; all its chunks "
                    "are there",
                    record_name(scan, number).c_str(), static_cast<long long>(offset), cut_by));
    }
    scan.records = number;
    scan.position = offset + size;
    if (number == 2) {
        scan.second_frame = offset;
        const std::uint32_t said = flc_second_frame(scan.header);
        if (scan.flc && said != 0 && said != offset) {
            warn(scan, WarningKind::second_frame, 84,
                 format("header's second-frame offset says %u, the second frame record is at %lld", said,
                        static_cast<long long>(offset)));
        }
    }
    if (size > scan.largest.size) scan.largest = LargestRecord{size, number, offset};
    if (ring) {
        scan.ring_present = true;
        return Step::ring;
    }
    return direction_ring ? Step::direction_ring : Step::picture;
}

void scan_trailing(Scan& scan) {
    if (scan.fd < 0 || scan.status != FileStatus::ok) return;
    scan.kept_blocks.clear();
    std::int64_t after = scan.position;
    if (!take_sound(scan, after)) return;
    const std::int64_t start = scan.position;
    const std::int64_t left = scan.file_size - start;
    if (left <= 0) return;
    std::int32_t size = 0;
    std::uint32_t field = 0;
    const auto whole_record = [&] {
        if (!scan.flc) {
            return test_record_header(scan.window.data() + scan.window_begin, &size) == RecordStatus::ok &&
                   ensure(scan, static_cast<std::size_t>(size));
        }
        return test_flc_record_header(scan.window.data() + scan.window_begin, scan.record_limit, &field) ==
                   FlcRecordStatus::frame &&
               static_cast<std::int64_t>(field) <= left && ensure_room(scan, field) && ensure(scan, field);
    };
    while (ensure(scan, FRAME_HEADER_SIZE) && whole_record()) {
        ++scan.extra_records;
        scan.window_begin += scan.flc ? field : static_cast<std::size_t>(size);
    }
    scan.trailing_bytes = left;
    warn(scan, WarningKind::trailing_bytes, start,
         format("%lld bytes after the %s at offset %lld are never read (%d whole frame record%s)",
                static_cast<long long>(left), expects_ring(scan) ? "ring frame" : "first record",
                static_cast<long long>(start), scan.extra_records, scan.extra_records == 1 ? "" : "s"));
}

void scan_all(Scan& scan) {
    for (;;) {
        const Step step = scan_next(scan);
        if (step == Step::end) {
            scan_trailing(scan);
            break;
        }
        if (step == Step::failed) break;
    }
    scan_close(scan);
    // Every record's delay is known now.
    if (scan.header_read) decide_delays(scan);
    // The chunks of other editors, told by name: none of them is a picture.
    std::string skipped;
    for (const auto& [type, count] : scan.chunk_types) {
        if (!is_other_chunk(type)) continue;
        if (!skipped.empty()) skipped += ", ";
        skipped += format("%s (%u) %u", chunk_type_name(type, scan.flc, scan.deep_bytes != 0), type, count);
    }
    if (!skipped.empty())
        notice(scan, -1, "chunks that are no part of the picture, skipped by their size: " + skipped);
}

bool scan_resume(Scan& scan, std::int64_t offset, std::int32_t records) {
    if (scan.fd < 0 || !scan.header_read || offset < 0) return false;
    if (::lseek(scan.fd, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) return false;
    scan.window_begin = scan.window_end = 0;
    scan.window_file_end = static_cast<std::uint64_t>(offset);
    scan.window_eof = false;
    scan.position = offset;
    scan.records = records;
    scan.status = FileStatus::ok;
    scan.damage = Damage{};
    scan.kept_blocks.clear();
    scan.kept_chunks.clear();
    scan.kept_chunk_count = 0;
    return true;
}

void scan_close(Scan& scan) {
    if (scan.fd >= 0) ::close(scan.fd);
    scan.fd = -1;
}

bool has_warnings(const Scan& scan) {
    for (const Warning& w : scan.warnings) {
        if (w.seen) return true;
    }
    return false;
}

std::vector<std::string> warning_lines(const Scan& scan) {
    std::vector<std::string> lines;
    for (const Warning& w : scan.warnings) {
        if (!w.seen) continue;
        std::string line = w.text;
        if (w.records > 1) line += format(" (%u records in all)", w.records);
        lines.push_back(line);
    }
    return lines;
}

std::string thousands(std::uint64_t v) {
    const std::string digits = std::to_string(v);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

std::string status_word(FileStatus status) {
    switch (status) {
        case FileStatus::ok:
            return "ok";
        case FileStatus::damaged:
            return "damaged";
        case FileStatus::refused:
            return "refused";
    }
    return "?";
}

PictureView scan_picture(Scan& scan) {
    const VideoScreen& s = scan.canvas.s;
    if (scan.deep_bytes != 0) {
        const std::size_t w = s.width;
        scan.rgb.resize(w * 3 * s.height);
        for (std::size_t y = 0; y < s.height; ++y) {
            deep_row_to_rgb(s.pixels + y * s.bytes_per_row, s.width, scan.deep_format,
                            scan.rgb.data() + y * w * 3);
        }
        return PictureView{scan.rgb.data(), s.width, s.height, w * 3, nullptr, true};
    }
    canvas_rgb(scan.canvas, scan.colors8.data());
    return PictureView{s.pixels, s.width, s.height, s.bytes_per_row, scan.colors8.data()};
}

Period scan_period(const Scan& scan) {
    if (scan.sound.timed) return {scan.sound.period_samples, scan.sound.period_rate};
    if (scan.variant == Variant::short_header) return {SHORT_HEADER_TICKS, SHORT_HEADER_TICK_HZ};
    return scan.flc ? flc_period(flc_speed_ms(scan.header)) : fli_period(header_speed(scan.header));
}

DelayReason delay_reason(DelayChoice choice, bool flc, bool own_pace,
                         const std::vector<std::uint16_t>& fields) {
    if (!flc) return DelayReason::no_field;
    if (choice == DelayChoice::follow) return DelayReason::asked;
    if (choice == DelayChoice::ignore) return DelayReason::declined;
    std::uint16_t seen = 0;
    for (const std::uint16_t v : fields) {
        if (v == 0) continue;
        if (seen != 0 && v != seen) return own_pace ? DelayReason::own_pace : DelayReason::differ;
        seen = v;
    }
    if (seen == 0) return DelayReason::none_set;
    if (own_pace) return DelayReason::own_pace;
    return seen >= DELAY_PACE_MIN_MS ? DelayReason::pace : DelayReason::marker;
}

bool delays_followed(DelayReason reason) {
    return reason == DelayReason::differ || reason == DelayReason::pace || reason == DelayReason::asked;
}

Period picture_period(const Scan& scan, std::int32_t number) {
    const RecordDelays& d = scan.delays;
    if (d.followed && number >= 1 && static_cast<std::size_t>(number) <= d.fields.size()) {
        const std::uint16_t ms = d.fields[static_cast<std::size_t>(number) - 1];
        if (ms != 0) return {ms, 1000};
    }
    return scan_period(scan);
}

PictureTimes picture_times(const Scan& scan) {
    PictureTimes t;
    Elapsed all;
    const auto n = static_cast<std::int32_t>(scan.flc ? scan.delays.fields.size() : scan.records);
    for (std::int32_t i = 1; i <= n; ++i) {
        const Period p = picture_period(scan, i);
        const double ms = ms_per_picture(p);
        if (i == 1 || ms < t.min_ms) t.min_ms = ms;
        if (i == 1 || ms > t.max_ms) t.max_ms = ms;
        elapse(all, p);
    }
    t.seconds = seconds(all);
    for (const std::uint16_t v : scan.delays.fields) {
        if (v == 0) continue;
        if (t.set == 0 || v < t.min_field) t.min_field = v;
        if (t.set == 0 || v > t.max_field) t.max_field = v;
        ++t.set;
    }
    return t;
}

const char* delay_reason_name(DelayReason reason) {
    switch (reason) {
        case DelayReason::no_field:
            return "no_field";
        case DelayReason::none_set:
            break;
        case DelayReason::differ:
            return "differ";
        case DelayReason::pace:
            return "pace";
        case DelayReason::marker:
            return "marker";
        case DelayReason::own_pace:
            return "own_pace";
        case DelayReason::asked:
            return "asked";
        case DelayReason::declined:
            return "declined";
    }
    return "none_set";
}

std::string delays_line(const Scan& scan) {
    const RecordDelays& d = scan.delays;
    if (!scan.flc) {
        if (scan.delay_choice == DelayChoice::automatic) return {};
        return "FLI records have no delay field: timed by the header's speed";
    }
    const PictureTimes t = picture_times(scan);
    if (t.set == 0 && scan.delay_choice == DelayChoice::automatic) return {};
    const auto records = static_cast<unsigned>(d.fields.size());
    std::string line = d.followed ? "per-record delays followed" : "per-record delays not followed";
    switch (d.reason) {
        case DelayReason::differ:
            line += " (they differ from record to record)";
            break;
        case DelayReason::pace:
            line += format(" (every record that sets one sets %u ms, at least the %u ms of a pace)",
                           t.min_field, DELAY_PACE_MIN_MS);
            break;
        case DelayReason::marker:
            line += format(
                " (every record that sets one sets %u ms, below the %u ms of a pace: a writer's "
                "marker; --delays follows them)",
                t.min_field, DELAY_PACE_MIN_MS);
            break;
        case DelayReason::own_pace:
            line += scan.sound.timed ? " (the sound blocks time the pictures; --delays follows them)"
                                     : " (the 12-byte header's fixed pace times the pictures; --delays "
                                       "follows them)";
            break;
        case DelayReason::asked:
            line += " (--delays)";
            break;
        case DelayReason::declined:
            line += " (--no-delays)";
            break;
        case DelayReason::no_field:
        case DelayReason::none_set:
            break;
    }
    if (t.set == 0) {
        line += format(": none of the %u records sets one", records);
    } else if (t.min_field == t.max_field) {
        line += format(": %u of %u records set %u ms", t.set, records, t.min_field);
    } else {
        line += format(": %u of %u records set one, %u to %u ms", t.set, records, t.min_field, t.max_field);
    }
    const double base = ms_per_picture(scan_period(scan));
    if (d.followed && t.set < records) line += format(", the others take the file's pace (%.3f ms)", base);
    if (t.min_ms == t.max_ms) {
        line += format("; %.3f ms a picture, %.3f s in all", t.min_ms, t.seconds);
    } else {
        line += format("; the pictures last %.3f to %.3f ms, %.3f s in all", t.min_ms, t.max_ms, t.seconds);
    }
    return line;
}

const char* variant_name(Variant variant) {
    switch (variant) {
        case Variant::plain:
            break;
        case Variant::sound:
            return "sound";
        case Variant::short_header:
            return "short_header";
        case Variant::directions:
            return "directions";
    }
    return "plain";
}

DirectionPlace direction_of(const Scan& scan, std::int32_t picture) {
    if (scan.variant != Variant::directions || picture < 1 || picture > scan.pictures) return {};
    const int each = scan.unit.pictures;
    return {(picture - 1) / each + 1, (picture - 1) % each + 1};
}

std::string variant_line(const Scan& scan) {
    if (scan.variant == Variant::short_header) {
        std::string line = format(
            "a game's 12-byte FLC header: records from offset 12, 6-bit colours (0-63, shown as the card "
            "shows them), %lld ticks of 1/%lld s a picture = %.3f pictures/s",
            static_cast<long long>(SHORT_HEADER_TICKS), static_cast<long long>(SHORT_HEADER_TICK_HZ),
            pictures_per_second(scan_period(scan)));
        return line;
    }
    if (scan.variant == Variant::directions) {
        const DirectionFacts& u = scan.unit;
        const std::uint32_t speed = flc_speed_ms(scan.header);
        std::string line = format(
            "a unit animation: %u direction%s x %u picture%s, each direction followed by a ring frame of "
            "its own (%u records), anchor at %u,%u, one direction lasts %u ms",
            u.directions, u.directions == 1 ? "" : "s", u.pictures, u.pictures == 1 ? "" : "s",
            std::uint32_t{u.directions} * (u.pictures + 1U), u.anchor_x, u.anchor_y, u.duration_ms);
        const std::uint64_t said = std::uint64_t{u.pictures} * speed;
        if (said != u.duration_ms)
            line += format(" (the speed says %llu)", static_cast<unsigned long long>(said));
        return line;
    }
    if (scan.variant != Variant::sound) return {};
    const SoundFacts& s = scan.sound;
    if (s.blocks == 0) return format("sound blocks (0x%04X): none read whole", SOUND_MAGIC);
    std::string line = format("sound blocks (0x%04X): %s of %s samples", SOUND_MAGIC,
                              thousands(s.blocks).c_str(), thousands(s.block_samples).c_str());
    if (s.rate != 0) line += format(" at %s Hz", thousands(s.rate).c_str());
    line += format(", 8-bit unsigned mono, %.3f s", s.seconds);
    if (s.rate_changes > 0) line += format(", the rate changes %u times", s.rate_changes);
    if (s.timed) {
        const Period p = scan_period(scan);
        line += format("; a picture lasts %s / %s s = %.3f pictures/s (the header's speed is not used)",
                       thousands(s.period_samples).c_str(), thousands(s.period_rate).c_str(),
                       pictures_per_second(p));
    } else {
        line += format("; timed by the header's speed: the first block has %s",
                       s.block_samples == 0 ? "no samples" : "a rate of 0");
    }
    return line;
}

std::string depth_name(const Scan& scan) {
    if (scan.deep_bytes == 0) return "depth 8";
    switch (scan.deep_format) {
        case DeepFormat::bgr24:
            return "depth 24 (RGB)";
        case DeepFormat::rgb565:
            return "depth 16 (RGB565)";
        case DeepFormat::rgb555:
            break;
    }
    return header_depth(scan.header) == 16 ? "depth 16 (RGB555)" : "depth 15 (RGB555)";
}

namespace {

// The chunks that later editors and the format's development left in frame
// records, in every kind of file: skipped by their size.
const char* other_chunk_name(std::uint16_t type) {
    static constexpr const char* EDITOR[] = {
        "LABEL (skipped)",      "BMP_MASK (skipped)", "MLEV_MASK (skipped)", "SEGMENT (skipped)",
        "KEY_IMAGE (skipped)",  "KEY_PAL (skipped)",  "REGION (skipped)",    "WAVE (skipped)",
        "USERSTRING (skipped)", "RGN_MASK (skipped)", "LABELEX (skipped)",   "SHIFT (skipped)",
        "PATHMAP (skipped)"};
    static_assert(std::size(EDITOR) == EDITOR_CHUNK_LAST - EDITOR_CHUNK_FIRST + 1);
    if (type >= EDITOR_CHUNK_FIRST && type <= EDITOR_CHUNK_LAST) return EDITOR[type - EDITOR_CHUNK_FIRST];
    switch (type) {
        case CEL_DATA:
            return "CEL_DATA (skipped)";
        case DEV_TYPE_1:
            return "development chunk 1 (skipped)";
        case DEV_TYPE_10:
            return "development chunk 10 (skipped)";
        case FLI_TYPE_14:
            return "development chunk 14 (skipped)";
        default:
            return nullptr;
    }
}

}  // namespace

bool is_other_chunk(std::uint16_t type) { return other_chunk_name(type) != nullptr; }

bool is_picture_chunk(std::uint16_t type) {
    switch (type) {
        case COLOR_256:
        case DELTA_FLC:
        case FLI_COLOR:
        case FLI_LC:
        case FLI_BLACK:
        case FLI_BRUN:
        case FLI_COPY:
        case DTA_BRUN:
        case DTA_COPY:
        case DTA_LC:
            return true;
        default:
            return false;
    }
}

const char* chunk_type_name(std::uint16_t type, bool flc, bool deep) {
    if (const char* other = other_chunk_name(type)) return other;
    if (deep) {
        switch (type) {
            case DELTA_FLC:
                return "DELTA_FLC";
            case FLI_BLACK:
                return "FLI_BLACK";
            case FLI_BRUN:
                return "FLI_BRUN";
            case FLI_COPY:
                return "FLI_COPY";
            case DTA_BRUN:
                return "DTA_BRUN";
            case DTA_COPY:
                return "DTA_COPY";
            case DTA_LC:
                return "DTA_LC";
            case COLOR_256:
                return "COLOR_256 (no palette in deep colour, skipped)";
            case FLI_COLOR:
                return "FLI_COLOR (no palette in deep colour, skipped)";
            case FLI_LC:
                return "FLI_LC (8-bit pixels, skipped)";
            case PSTAMP:
                return "PSTAMP (skipped)";
            default:
                return "unknown (skipped)";
        }
    }
    if (flc) {
        switch (type) {
            case COLOR_256:
                return "COLOR_256";
            case DELTA_FLC:
                return "DELTA_FLC";
            case FLI_COLOR:
            case FLI_LC:
            case FLI_BLACK:
            case FLI_BRUN:
            case FLI_COPY:
                break;
            case PSTAMP:
                return "PSTAMP (skipped)";
            default:
                return "unknown (skipped)";
        }
    }
    switch (type) {
        case COLOR_256:
            return "COLOR_256 (later variant, skipped)";
        case DELTA_FLC:
            return "DELTA_FLC (later variant, skipped)";
        case FLI_COLOR:
            return "FLI_COLOR";
        case FLI_LC:
            return "FLI_LC";
        case FLI_BLACK:
            return "FLI_BLACK";
        case FLI_BRUN:
            return "FLI_BRUN";
        case FLI_COPY:
            return "FLI_COPY";
        case PSTAMP:
            return "PSTAMP (skipped)";
        default:
            return "unknown (skipped)";
    }
}

}  // namespace tw
