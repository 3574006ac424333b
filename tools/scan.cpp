/*
 * Walks an animation file record by record through a read-ahead window, decodes each record onto
 * the shared screen and gathers what is wrong in a Scan. scan_open must succeed first; then
 * scan_next is called until it gives end or failed, scan_trailing may look at the rest, and
 * scan_close lets go of the file. Damage sets the status and stops further reading, while warnings
 * only add up. The screen and colours are global, so two scans cannot be decoded in turns without
 * spoiling each other's pictures.
 */
#include "scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fli/decoder.h"
#include "fli/reader.h"
#include "fli/vga_screen.h"
#include "input.h"
#include "platform/files.h"
#include "platform/host/headless_machine.h"
#include "platform/machine.h"

namespace tw::tool {
namespace {

constexpr std::size_t READ_AHEAD = 1 << 20;

// Makes at least n bytes from window_begin on available, reading on from the
// file when needed; false when the file ends first (the bytes that are there
// stay available).
bool ensure(Scan& scan, std::size_t n) {
    // Asking for n bytes uses none of them; the caller moves window_begin on itself.
    if (scan.window_end - scan.window_begin >= n) return true;
    if (scan.window_eof) return false;
    const std::size_t have = scan.window_end - scan.window_begin;
    // The unused tail moves to the front to make room, so pointers taken into the window before
    // this call no longer hold. With window_begin at 1,000,000 and window_end at 1,050,000, the
    // last 50,000 bytes move to 0. memmove is needed because the two ranges may overlap.
    std::memmove(scan.window.data(), scan.window.data() + scan.window_begin, have);
    scan.window_begin = 0;
    scan.window_end = have;
    // There is one read and no loop, so n must not be more than the whole window. The largest
    // record, 65,057 bytes, fits well within it.
    const std::size_t room = scan.window.size() - have;
    const std::int32_t got =
        file_transfer(scan.handle, scan.window.data() + have, static_cast<std::int32_t>(room), DOS_READ);
    if (got > 0) scan.window_end += static_cast<std::size_t>(got);
    // Any count below the room asked for, a negative one included, ends reading for good; later
    // calls live on what the window still holds.
    if (got < static_cast<std::int32_t>(room)) scan.window_eof = true;
    return scan.window_end - scan.window_begin >= n;
}

// Text beyond 511 characters is cut. The arguments go through C varargs unchecked, so each must
// match its conversion exactly; this is why callers cast offsets to long long and pass c_str().
std::string format(const char* fmt, auto... args) {
    char text[512];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

void warn(Scan& scan, WarningKind kind, std::int64_t offset, const std::string& text) {
    // One slot for each kind keeps a file with thousands of bad records down to a few lines: the
    // first text and offset stay, later ones only raise the count.
    Warning& w = scan.warnings[static_cast<std::size_t>(kind)];
    if (!w.seen) {
        w.seen = true;
        w.text = text;
        w.offset = offset;
    }
    ++w.records;
}

// Once the status is not ok, scan_next gives failed without reading. An offset of -1 stands for a
// problem that has no place in the file, such as one that cannot be opened.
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
    bool large = false;
    bool zero = false;
    bool past = false;
    bool missing = false;
    bool data_past_chunk = false;
    bool pixels_outside = false;
    bool short_copy = false;
    bool colors_past_255 = false;
    std::int64_t large_at = 0;
    std::int64_t zero_at = 0;
    std::int64_t past_at = 0;
    std::int64_t data_at = 0;  // the first chunk whose data was cut, reached outside or fell short
    // How many chunks the record really held, set only along with missing.
    std::uint32_t walked = 0;
};

void take_note(void* context, Note what, std::uint32_t at, std::uint32_t value) {
    // The context is the local RecordNotes of decode_record, so it is valid only while that record
    // is being walked.
    auto& r = *static_cast<RecordNotes*>(context);
    // Notes count from the start of the record: at 16 in a record at offset 128 is file offset
    // 144.
    const std::int64_t where = r.offset + at;
    switch (what) {
        case Note::chunk:
            ++r.scan->chunk_types[static_cast<std::uint16_t>(value)];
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
            // 0 can stand for not set yet, since records start after the file header and no note
            // can lie at offset 0.
            if (r.data_at == 0) r.data_at = where;
            r.data_past_chunk = r.data_past_chunk || what == Note::data_past_chunk;
            r.pixels_outside = r.pixels_outside || what == Note::pixels_outside;
            r.short_copy = r.short_copy || what == Note::short_copy;
            break;
        case Note::colors_past_255:
            r.colors_past_255 = true;
            break;
    }
}

// Decodes one record as the player does, and turns what the walk met into the
// record's warnings.
void decode_record(Scan& scan, const std::uint8_t* record, std::int32_t size, std::int64_t offset) {
    // scan_next raises records only after decoding, so the record in hand is one further on.
    const std::int32_t number = scan.records + 1;
    RecordNotes r{&scan, offset};
    const NoteSink sink{take_note, &r};
    // Draws the record and calls take_note on the way. The warnings come only afterwards, because
    // a kind met in several chunks must count once for the record.
    walk_frame(FLI_CHUNKS, &screen, record, static_cast<std::uint32_t>(size), 1, &sink);
    const std::int64_t data_at = r.data_at;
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
             format("record %d: pixel data reaches past the 320 x 200 picture (first at offset %lld)", number,
                    static_cast<long long>(data_at)));
    }
    if (r.short_copy) {
        warn(scan, WarningKind::short_copy, data_at,
             format("record %d: FLI_COPY chunk holds fewer than 64,000 bytes (first at offset %lld)", number,
                    static_cast<long long>(data_at)));
    }
    if (r.colors_past_255) {
        warn(scan, WarningKind::colors_past_255, offset,
             format("record %d at offset %lld: colours past index 255 are dropped", number,
                    static_cast<long long>(offset)));
    }
}

std::string record_name(const Scan& scan, std::int32_t number) {
    // With 10 pictures, record 11 is the ring frame.
    if (number == scan.pictures + 1) return format("record %d (the ring frame)", number);
    return format("record %d (picture %d of %d)", number, number, scan.pictures);
}

// A frame count below 1 gives one picture and no ring frame to look for.
bool expects_ring(const Scan& scan) { return header_frames(scan.header) >= 1; }

}  // namespace

bool scan_open(Scan& scan, const std::string& path) {
    // The window is carried over the reset, so that scanning many files with one Scan allocates
    // the large buffer once. The reset also forgets the handle without closing it, so an earlier
    // file must be closed before.
    std::vector<std::uint8_t> window = std::move(scan.window);
    scan = Scan{};
    scan.window = std::move(window);
    scan.path = path;
    if (scan.window.size() != READ_AHEAD + FRAME_BUFFER_SIZE)
        scan.window.assign(READ_AHEAD + FRAME_BUFFER_SIZE, 0);
    // Records may change only parts of the picture and the palette, so anything left from the file
    // before would show through in this one.
    headless_reset();
    std::memset(color_map, 0, sizeof color_map);

    std::string why;
    const std::string name = input_name(path, &why);  // "-" is standard input
    if (name.empty()) {
        fail(scan, FileStatus::refused, -1, 0, "cannot open: " + why);
        return false;
    }
    scan.handle = file_open(name.c_str(), 0);
    if (scan.handle == 0) {
        const int error = file_open_error();
        // With no error number at hand EIO is used, so that the message never reads as a success.
        fail(scan, FileStatus::refused, -1, 0,
             error == EISDIR ? std::string("cannot open: is a directory")
                             : format("cannot open: %s", std::strerror(error != 0 ? error : EIO)));
        return false;
    }
    scan.file_size = file_size(scan.handle);

    // The header is read straight from the file, not through the window, so the window's first
    // byte is file offset 128, where position starts too. Both failures close the file here, as
    // callers do not go on after false.
    switch (read_header(scan.handle, &scan.header)) {
        case HeaderStatus::short_read:
            fail(scan, FileStatus::damaged, 0, 0,
                 format("file header cut short: the file holds %lld of its 128 bytes",
                        static_cast<long long>(scan.file_size)));
            scan_close(scan);
            return false;
        case HeaderStatus::not_fli: {
            const std::uint16_t magic = header_magic(scan.header);
            // Offset 4 is where the magic stands in the header, after the four-byte size field.
            fail(scan, FileStatus::refused, 4, 0,
                 format("not an FLI file: header magic 0x%04X, 0xAF11 expected%s", magic,
                        magic == FLC_MAGIC ? " (0xAF12 is the later FLC variant, which is not played)" : ""));
            scan_close(scan);
            return false;
        }
        case HeaderStatus::ok:
            break;
    }
    scan.header_read = true;
    scan.position = static_cast<std::int64_t>(FLI_HEADER_SIZE);
    const std::int16_t frames = header_frames(scan.header);
    // The count is signed 16 bits, so 0 and negative values both come out as one picture.
    scan.pictures = frames < 1 ? 1 : frames;
    if (frames < 1) {
        warn(scan, WarningKind::frame_count, 6,
             format("header frame count is %d: the player shows only the first record", frames));
    }
    // This and the geometry check only warn: neither field steers the reading, which goes by the
    // frame count and the records' own sizes.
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
    return true;
}

Step scan_next(Scan& scan) {
    // Calls after the end are harmless: a closed scan without damage gives end again, a damaged or
    // refused one gives failed.
    if (scan.handle == 0 || scan.status != FileStatus::ok)
        return scan.status == FileStatus::ok ? Step::end : Step::failed;
    // A frame count of 10 makes record 11 the last, and a count of 0 makes it record 1.
    const std::int32_t last = scan.pictures + (expects_ring(scan) ? 1 : 0);
    if (scan.records >= last) return Step::end;
    const std::int32_t number = scan.records + 1;
    const std::int64_t offset = scan.position;
    std::int32_t size = 0;
    if (!ensure(scan, FRAME_HEADER_SIZE)) {
        // What is left tells the cases apart: nothing where the ring frame is due is only a
        // warning, nothing before an earlier record is damage, and 1 to 15 bytes are a cut header,
        // which is damage even for the ring frame.
        const auto left = static_cast<long long>(scan.window_end - scan.window_begin);
        if (left == 0) {
            if (number == scan.pictures + 1) {
                warn(
                    scan, WarningKind::no_ring_frame, offset,
                    format(
                        "no ring frame: the file ends after the last picture, at offset %lld (fine in a show "
                        "of several files; played alone the player stops there)",
                        static_cast<long long>(offset)));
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
    if (test_record_header(scan.window.data() + scan.window_begin, &size) != RecordStatus::ok) {
        const std::uint8_t* b = scan.window.data() + scan.window_begin;
        // The magic is looked at first, so a record with both a wrong magic and a wrong size is
        // reported by its magic.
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
    // Taken only now, because the ensure above may have moved the bytes. Moving window_begin past
    // the record does not disturb them: they stay in place until the next ensure, after decoding.
    const std::uint8_t* record = scan.window.data() + scan.window_begin;
    scan.window_begin += static_cast<std::size_t>(size);
    decode_record(scan, record, size, offset);
    scan.records = number;
    scan.position = offset + size;
    // Of several records of the same largest size the first is kept.
    if (size > scan.largest.size) scan.largest = LargestRecord{size, number, offset};
    if (number == scan.pictures + 1) {
        scan.ring_present = true;
        return Step::ring;
    }
    return Step::picture;
}

// Meant for after scan_next gave end and before scan_close, as it still reads from the handle. It
// uses up the window but leaves position and records alone, so no decoding can follow it.
void scan_trailing(Scan& scan) {
    if (scan.handle == 0 || scan.status != FileStatus::ok) return;
    const std::int64_t start = scan.position;
    const std::int64_t left = scan.file_size - start;
    if (left <= 0) return;
    std::int32_t size = 0;
    // The order of the tests matters: the header must be in the window before it is tested, and
    // the test gives the size that the second ensure needs. The first thing that is not a whole
    // record ends the count.
    while (ensure(scan, FRAME_HEADER_SIZE) &&
           test_record_header(scan.window.data() + scan.window_begin, &size) == RecordStatus::ok &&
           ensure(scan, static_cast<std::size_t>(size))) {
        ++scan.extra_records;
        scan.window_begin += static_cast<std::size_t>(size);
    }
    // Comes from the file's length, not from the loop: with position at 10,000 in a file of 10,100
    // bytes it is 100, whether or not those bytes form records.
    scan.trailing_bytes = left;
    warn(scan, WarningKind::trailing_bytes, start,
         format("%lld bytes after the %s at offset %lld are never read (%d whole frame records)",
                static_cast<long long>(left), expects_ring(scan) ? "ring frame" : "first record",
                static_cast<long long>(start), scan.extra_records));
}

void scan_all(Scan& scan) {
    for (;;) {
        const Step step = scan_next(scan);
        if (step == Step::end) {
            // Trailing data is looked at only after a regular end; after damage, position is where
            // the trouble lies and not the end of the animation.
            scan_trailing(scan);
            break;
        }
        if (step == Step::failed) break;
    }
    scan_close(scan);
}

// Only the handle goes; the status, counts and warnings can still be read afterwards.
void scan_close(Scan& scan) {
    file_close_if_open(scan.handle);
    scan.handle = 0;
}

bool has_warnings(const Scan& scan) {
    for (const Warning& w : scan.warnings) {
        if (w.seen) return true;
    }
    return false;
}

// The lines come in the order of WarningKind, not in the order of their offsets.
std::vector<std::string> warning_lines(const Scan& scan) {
    std::vector<std::string> lines;
    for (const Warning& w : scan.warnings) {
        if (!w.seen) continue;
        std::string line = w.text;
        // The count is added from two records on: three give " (3 records in all)", one adds
        // nothing.
        if (w.records > 1) line += format(" (%u records in all)", w.records);
        lines.push_back(line);
    }
    return lines;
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
    // Reached only by a value that is none of the enumerators.
    return "?";
}

// The names are string literals, so the pointer stays valid and must not be freed.
const char* chunk_type_name(std::uint16_t type) {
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
        case FLI_TYPE_14:
            return "type 14 (skipped)";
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

}  // namespace tw::tool
