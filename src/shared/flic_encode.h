// The FLIC encoder behind `make`: a sequence of indexed pictures with their
// palettes becomes an FLI or FLC file in which every record is the smallest
// the format allows for its picture.
//
// Per record the candidates are: no pixel chunk (the picture did not change),
// FLI_LC, FLI_BRUN, FLI_BLACK and FLI_COPY, for FLC also DELTA_FLC; any
// record may also be FLI_BLACK followed by a line delta from black (the
// first, drawn over whatever the screen held, and a later mostly black one).
// Line and byte-run encodings are each the exact shortest for every line: a
// dynamic program over the packet shapes (column skip, literal, run, with
// their length limits) that runs in time linear in the line's width, with
// shortcuts where the shortest packets can be told without it. Among equally
// small records the one that every common decoder reads alike is taken, and
// shapes that a well-known decoder misreads are never written: DELTA_FLC's
// last-pixel opcode (FFmpeg drops it: a word packet from the pixel before
// reaches the last pixel of an odd width), FLI_COPY in an FLC whose width
// is not a multiple of 4 (FFmpeg skips it: the byte run takes its place),
// and a record whose last chunk is shorter than 10 bytes (Pillow refuses
// it: FLI_BLACK goes before the palette chunk, or alone is padded to 10
// bytes but in the ring frame, which Pillow does not read). Palette chunks
// (FLI_COLOR with 6-bit values, COLOR_256 with 8-bit ones) are written only
// when the palette changes and hold only the changed ranges; the first
// record holds the whole palette.
//
// Every record of an FLI file stays within the player's 65,057 bytes: the
// largest, a palette and FLI_COPY, is 64,800.
//
// A file re-encoded keeps what it held besides its pictures where it stood:
// the top-level blocks before each record, the chunks no reader draws (first
// in their record, so that it still ends in a chunk of the encoder's, one of
// FLI_LC of no lines when they stand alone and end in one under 10 bytes; in
// an FLI record only within the player's size), each record's delay word,
// and an FLC header's bytes at 88..127.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::enc {

using Bytes = std::vector<std::uint8_t>;

enum class Format : std::uint8_t { fli, flc };

struct Settings {
    Format format = Format::fli;
    int width = 320;
    int height = 200;
    std::uint32_t speed = 5;  // FLI: ticks of the player's clock; FLC: milliseconds
    int jobs = 1;             // threads: the caller's, which gives the pictures, and jobs - 1 encoding
    // The ring frame, which turns the last picture back into the first so
    // that the file plays as a loop. Re-encoding a file that has none writes
    // none either.
    bool ring = true;
    // FLC: the header's 40 bytes at offsets 88..127, which the format leaves
    // to its writers (a re-encoded file keeps what its own held there).
    std::array<std::uint8_t, 40> header_words{};
};

// One picture: width x height colour indices a row after row, and 256
// colours in the file's units (0..63 for FLI, 0..255 for FLC).
struct Picture {
    Bytes pixels;
    std::array<std::uint8_t, 768> palette{};
    // What a re-encoded file held around this picture's record besides the
    // picture, written as it stood: the top-level blocks before the record
    // (sound blocks, records that are not frames), whole; the chunks that no
    // reader draws, whole, which go first in the record, before its own
    // (kept_count of them).
    Bytes blocks_before;
    Bytes kept_chunks;
    std::uint16_t kept_count = 0;
    // The delay field of the record that shows it (offset 8, its own
    // duration in milliseconds; 0 for the header's speed). The ring frame
    // takes the first picture's. An FLI record's stays 0 unless kept.
    std::uint16_t delay = 0;
};

// How many records of each kind were written.
struct Counts {
    int empty = 0;  // no pixel chunk
    int lc = 0;
    int delta_flc = 0;
    int brun = 0;
    int black = 0;  // FLI_BLACK alone
    int black_delta = 0;
    int copy = 0;
    int palette = 0;  // records with a palette chunk
    int kept = 0;     // chunks kept from the file re-encoded
    // Chunks kept that an FLI record could not hold within the player's
    // 65,057 bytes, or in a chunk count the player reads: left out.
    int kept_left_out = 0;
};

// The record that turns before into after (before null: the first record,
// which holds the whole palette and a whole picture); ring_frame for the
// ring frame, which Pillow never reads: a short chunk alone stays unpadded.
// The chunks after keeps go first, its delay at offset 8.
Bytes encode_record(const Settings& settings, const Picture* before, const Picture& after,
                    Counts* counts = nullptr, bool ring_frame = false);

// Chunk payloads, exposed for the tests. Each gives false when the encoding
// cannot express the change (a line that would need more than 255 packets;
// for DELTA_FLC also a change in a picture 1 pixel wide, which only the
// last-pixel opcode reaches). FLI_LC also gives false once the payload would
// grow past limit.
bool lc_payload(const std::uint8_t* before, const std::uint8_t* after, int width, int height, Bytes& out,
                std::size_t limit = std::numeric_limits<std::size_t>::max());
bool delta_flc_payload(const std::uint8_t* before, const std::uint8_t* after, int width, int height,
                       Bytes& out);
// FLI_BRUN of the picture; false once the payload grows past limit.
bool brun_payload(const std::uint8_t* picture, int width, int height, Bytes& out,
                  std::size_t limit = std::numeric_limits<std::size_t>::max());
// A lower bound of the FLI_LC payload's size.
std::size_t lc_floor(const std::uint8_t* before, const std::uint8_t* after, int width, int height);
// A lower bound of the FLI_BRUN payload's size; it stops counting at enough.
std::size_t brun_floor(const std::uint8_t* picture, int width, int height,
                       std::size_t enough = std::numeric_limits<std::size_t>::max());
// Colour packets for the entries that differ; empty when none does.
Bytes color_delta(const std::uint8_t* before, const std::uint8_t* after);
Bytes color_full(const std::uint8_t* palette);

// A picture given to the encoder and, once done, the record that turns the
// picture before it into this one.
struct Slot {
    Picture picture;
    Bytes record;
    Counts counts;
    bool done = false;
};

// A whole file, built picture by picture. Records are encoded on
// settings.jobs threads as soon as their two pictures are there, while the
// caller reads the next ones; a picture is let go once the record that
// starts from it is done, so that only a few pictures a thread are held. The
// records do not depend on the threads: the file is the same for any number.
struct Encoder {
    Settings settings;
    Bytes file;     // the header (filled in by encoder_finish) and the records so far
    Picture first;  // for the ring frame
    Picture ring;   // the ring frame's picture, when given by encoder_ring
    bool ring_given = false;
    Bytes tail;                       // top-level blocks after the last record (encoder_tail)
    std::vector<Bytes> spare;         // pixel buffers of pictures done, for encoder_picture
    std::int64_t pictures = 0;        // records appended to file
    std::uint64_t taken = 0;          // bytes of the file taken out by encoder_take
    Bytes header;                     // the file's header, once finished after a take
    std::uint32_t first_frame = 128;  // file offset of record 1, or of the sound block before it
    std::uint32_t second_frame = 0;   // file offset of record 2
    Counts counts;

    // Shared with the workers, under mutex.
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable record_done;
    std::deque<Slot> slots;   // pictures from number pictures on
    std::int64_t added = 0;   // pictures given
    std::int64_t handed = 0;  // records taken by a worker
    bool closing = false;
    bool failed = false;  // a record could not be encoded (out of memory)
    std::vector<std::thread> threads;
    std::size_t max_threads = 0;  // workers at most: the jobs less this thread (0: it encodes)
    std::size_t window = 2;       // pictures held at most

    // An encoder left unfinished (its input failed) still ends its workers
    // before it goes.
    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder();
};

void encoder_begin(Encoder& e, const Settings& settings);
// A picture to fill in for encoder_add: its pixels sized for the settings,
// in a buffer that an earlier picture left (which spares the allocation and
// the system's zeroing of new memory, a large part of the work otherwise).
Picture encoder_picture(Encoder& e);
// The next picture (the same size as settings say).
void encoder_add(Encoder& e, Picture picture);
// Pictures given so far.
std::int64_t encoder_pictures(const Encoder& e);
// The picture the ring frame turns the last one into, where it is not the
// first: a file re-encoded keeps what its own ring frame left on the screen
// (a palette entry a later record changed and the ring frame left alone).
void encoder_ring(Encoder& e, Picture picture);
// Top-level blocks of a file re-encoded that stood after its last record (a
// sound block after the ring frame), written as they stood.
void encoder_tail(Encoder& e, Bytes blocks);
// Encodes what is pending, writes the ring frame (when settings.ring) and
// fills in the header.
// Gives the whole file, or nothing when a record could not be encoded (out
// of memory); the encoder is spent. After encoder_take it gives the rest of
// the file, and e.header holds the 128 bytes to write over its beginning.
Bytes encoder_finish(Encoder& e);
// The bytes of the file made so far and not taken yet, for a caller that
// writes them as they come (the first take begins with a blank header).
Bytes encoder_take(Encoder& e);

// A unit animation (FLC): pictures holds directions runs of equally many
// pictures, one direction after another. Each direction's first picture is
// a byte run with its colours after it (the whole palette in record 1), its
// others the smallest records, then a ring frame of its own back to its
// first picture. The header counts the pictures and its last 40 bytes name
// the directions, the pictures a direction, the anchor (kept from words when
// given, else 70, 55) and a direction's duration (the pictures a direction
// times settings.speed). Empty when the pictures do not split into
// directions or are too many.
Bytes encode_unit(const Settings& settings, const std::vector<Picture>& pictures, int directions,
                  const std::array<std::uint8_t, 40>* words = nullptr);

// The largest number of pictures a file of the format holds.
std::int64_t max_pictures(Format format);

}  // namespace tw::enc
