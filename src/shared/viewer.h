// A viewer's reading of one animation: any picture of it, exactly as playing
// from the start shows it, at once. FLIC records are deltas, so the picture
// and the colours at picture k depend on every record before it; the viewer
// keeps an index of places from which the reading can start again without
// the records before them:
//  - key points: records that redraw the whole picture (a byte run, a copy,
//    a clear), that the walk found nothing odd in, and that replayed alone on
//    a cleared canvas give the very same picture and colours (checked once,
//    by a reading of its own), kept as their file offset and the colours
//    before them (768 bytes each, at most VIEW_KEYS_MAX of them: 768 KiB);
//  - snapshots: the picture and its colours after a record, taken every
//    VIEW_SNAPSHOT_RECORDS records or VIEW_SNAPSHOT_BYTES bytes of records
//    read since the last place, whichever comes first, thinned to at most
//    VIEW_SNAPSHOTS_MAX of them (every other one dropped and both spacings
//    doubled when there are more), so that memory is bounded whatever the
//    file's length and the decoding between two places is bounded in
//    records and in bytes: 64 x 66,304 bytes (4.2 MB) for an FLI file, 64
//    pictures for an FLC file of up to 1 MiB a picture, and for larger
//    pictures as many as VIEW_SNAPSHOT_MEMORY (64 MiB) holds, at least
//    VIEW_SNAPSHOTS_MIN.
// Besides, 8 bytes a picture for its record's offset. ViewIndex::bytes_held
// says what the index takes.
// Going to picture k starts from the nearest place at or before k and
// decodes forward from there.
//
// The index is built by a reading of its own (index_scan), a few records at
// a time (viewer_index_step), so that a caller builds it while it shows the
// first pictures: the desktop program between pictures, the page in the
// time a frame leaves. Going to a picture past what the index holds reads
// the index on to it first.
//
// Like a Scan, a Viewer is a plain value that needs no machine, no threads and
// no process-wide state.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/scan.h"

namespace tw {

// An FLC header's pixel aspect words.
inline constexpr std::size_t FLC_ASPECT_X_AT = 38;
inline constexpr std::size_t FLC_ASPECT_Y_AT = 40;

// The most snapshots an index keeps (a 320 x 200 file: 64 x 64,768 bytes).
inline constexpr std::size_t VIEW_SNAPSHOTS_MAX = 64;
// What the snapshots may take together: a file of pictures larger than
// VIEW_SNAPSHOT_MEMORY / VIEW_SNAPSHOTS_MAX (1 MiB: 1024 x 1024 at 8 bits)
// keeps fewer of them, at least VIEW_SNAPSHOTS_MIN (the first picture and one
// more: a picture over 32 MiB takes more than the budget, twice its size).
inline constexpr std::size_t VIEW_SNAPSHOT_MEMORY = std::size_t{64} << 20;
inline constexpr std::size_t VIEW_SNAPSHOTS_MIN = 2;
// The most key points an index keeps (768 bytes of colours each: at most
// 768 KiB); past that every other one is dropped, as the snapshots are.
inline constexpr std::size_t VIEW_KEYS_MAX = 1024;
// Snapshots are taken every this many records at first, and every this many
// bytes of records (whichever comes first), both doubled at each thinning.
inline constexpr std::int32_t VIEW_SNAPSHOT_RECORDS = 16;
inline constexpr std::uint64_t VIEW_SNAPSHOT_BYTES = 1 << 20;

// How the pictures of a file are timed.
enum class ViewTiming : std::uint8_t {
    player,        // FLI: the player's own pacing, to the retrace, from the header's speed in ticks
    milliseconds,  // FLC: the header's speed in milliseconds
    delays,        // FLC: the records' own delays where they set one (delay_reason)
    sound,         // the sound blocks: a picture lasts its block's samples at their rate
    fixed,         // a game's fixed pace (the 12-byte header's 5/70 s)
};

// A place the reading can start again from (index entries).
struct ViewPlace {
    std::int32_t picture =
        0;  // the picture the place gives once its record is read (key) or as kept (snapshot)
    std::int64_t offset = 0;   // file offset of the record after it (snapshot) or of its own record (key)
    std::int32_t records = 0;  // records read before offset (scan_resume's count)
    bool key = false;          // a key point: the record at offset redraws everything
    std::size_t snapshot = 0;  // index into ViewIndex::snapshots (not a key point)
    std::array<std::uint8_t, 768> colors{};  // key: the colours before its record
};

struct ViewSnapshot {
    std::vector<std::uint8_t> pixels;  // the canvas's pixels
    std::vector<std::uint8_t> colors;  // the canvas's colours
};

struct ViewIndex {
    Scan index_scan;                // the reading that builds the index
    std::int32_t indexed = 0;       // pictures read by index_scan so far
    bool complete = false;          // every record read (or the damage found)
    std::vector<ViewPlace> places;  // in picture order
    std::vector<ViewSnapshot> snapshots;
    std::vector<std::int64_t> offsets;  // file offset of picture k's record (k - 1), as far as indexed
    std::int32_t snapshot_every =
        VIEW_SNAPSHOT_RECORDS;  // records between snapshots (doubles as the index is thinned)
    std::uint64_t snapshot_bytes = VIEW_SNAPSHOT_BYTES;  // record bytes between snapshots (likewise)
    std::size_t bytes_held = 0;                          // memory the snapshots and key points take
    std::size_t snapshots_max = VIEW_SNAPSHOTS_MAX;  // for this file's picture size (VIEW_SNAPSHOT_MEMORY)
    std::int32_t keys = 0;                           // key points among places
    std::int32_t key_every = 1;  // pictures between key points kept (doubles as they are thinned)
    // Where the reading stands after picture 1's record (records 1): where a
    // later pass goes on after the ring frame.
    std::int64_t after_first = -1;
    // A scan of its own that replays a record that looks like a key point
    // alone on a cleared canvas, to make sure it gives the same picture.
    Scan probe;
    std::array<std::uint8_t, 768> colors_before{};
    std::int64_t place_position = 0;  // where the last place stands (for the bytes between places)
    std::int32_t place_picture = 0;
};

struct Viewer {
    std::string path;
    Scan scan;  // the reading behind the picture shown; its canvas holds it
    ViewIndex index;

    std::int32_t count = 0;  // pictures in a pass (the header's frames; fewer when damaged)
    std::int32_t shown = 0;  // the picture on scan's canvas: 1..count, 0 before the first
    std::int32_t pass = 1;   // 1, or later passes: picture 1 of pass 2 on is what the ring frame drew
    bool ring = false;       // the file has its ring frame (known once the index is complete)

    ViewTiming timing = ViewTiming::milliseconds;
    // Start of picture k within pass 1 (starts[k - 1]) and the pass's length
    // (starts[count]), in nanoseconds; later passes differ only in picture
    // 1's time (the player shows record 1 only while it reads record 2; the
    // ring frame is held like any other picture): loop_first_ns.
    std::vector<std::int64_t> starts;
    std::int64_t loop_first_ns = 0;

    // The sound, when the file has sound blocks: every sample in order (8-bit
    // unsigned mono), at rate, and the sample at which each picture starts
    // (picture_sample[k - 1]; picture_sample[count] the end).
    std::vector<std::uint8_t> samples;
    std::uint32_t rate = 0;
    std::vector<std::uint64_t> picture_sample;

    // A unit animation of directions (scan.variant directions): its figures
    // (scan.unit); picture k of direction d is picture (d - 1) x F + k.
    // Damage: the first picture that cannot be shown (0: none) and why, in
    // the tool's words; every picture before it plays.
    std::int32_t damaged_at = 0;
    std::string damage;
};

// Opens the file and reads its header and timing (the records' delays and
// the sound blocks, their headers alone), shows nothing yet. False when the
// file is refused (not a FLIC file, cannot be opened): *why says so in the
// tool's words.
bool viewer_open(Viewer& v, const std::string& path, std::string* why);
void viewer_close(Viewer& v);
// Reads up to `records` more records into the index; true once it is complete.
bool viewer_index_step(Viewer& v, int records);
// Makes picture k (1..count) of pass 1 the one on the canvas, exactly as
// playing from the start shows it; false when it lies at or past the damage
// (the picture before it is then shown).
bool viewer_go(Viewer& v, std::int32_t picture);
// The next picture in playing order: k + 1, or after the last one picture 1
// of the next pass (through the ring frame where the file has one, as the
// player plays it, the pass going on from record 2 over what it drew; from
// the start again where it has none, and in a unit animation, whose last
// record is its last direction's own ring frame). A unit animation's
// directions' own ring frames are read and passed over. False at the
// damage.
bool viewer_forward(Viewer& v);
// The picture on the canvas, as scan_picture gives it.
PictureView viewer_picture(Viewer& v);
// The picture's shape on the screen, width over height: 4:3 for an FLI file
// (the player shows every one as 320 x 200 on a 4:3 display); for an FLC file
// its header's pixel aspect (the words at offsets 38 and 40) where they are
// set and not 1:1, else 4:3 for 320 x 200 (that screen mode's pixels were
// never square, whatever a writer put there), else square pixels.
double viewer_aspect(const Viewer& v);
// Within a pass: the picture shown `ns` after the pass started (1..count),
// and the start of picture k; first_pass picks pass 1's time for picture 1.
std::int32_t viewer_picture_at(const Viewer& v, std::int64_t ns, bool first_pass);
std::int64_t viewer_start_ns(const Viewer& v, std::int32_t picture, bool first_pass);
std::int64_t viewer_pass_ns(const Viewer& v, bool first_pass);

}  // namespace tw
