// decode_frame: the chunk walk, what each chunk type does, damaged records,
// and wait_retrace. Records lie in heap blocks of their exact size with poison
// bytes behind the length handed over.
#include <gtest/gtest.h>

#include <cstring>

#include "decode_canvas.h"
#include "fli/decoder.h"
#include "fli/vga_screen.h"
#include "platform/video_keys.h"
#include "support/fake_machine.h"

namespace tw {
namespace {

using namespace tw::testing;

// Writes 0 in the record's own size field and takes the count as given, even a negative or wrong
// one. That works because decode_frame gets the length as an argument.
Bytes record_of(std::int16_t count, const Bytes& body) {
    return fliw::frame_raw(0, FRAME_MAGIC, count, body);
}

// An FLI_LC chunk that changes one pixel of the bottom line.
constexpr std::size_t MARKER_AT = 199 * 320 + 255;
Bytes marker() { return fliw::chunk(FLI_LC, cat({le16(199), le16(1), {1, 255, 1, 0x3F}})); }
Write marker_write() { return lit(MARKER_AT, {0x3F}); }

// An FLI_LC payload that changes pixel (1, 1).
Bytes lc_321() { return cat({le16(1), le16(1), {1, 1, 1, 0x31}}); }

const PortAccess RETRACE_READ{PORT_INPUT_STATUS, STATUS_VERTICAL_RETRACE, false};

// before must be copied ahead of the decode. The comparison covers the guards as well as the
// window, so a stray write fails even outside the 64 KiB. Where writes overlap, the later one
// counts.
void expect_window(const Canvas& c, const std::vector<Write>& writes, const Bytes& before) {
    Bytes want = before;
    for (const Write& w : writes) expect_bytes(want, w.offset, w.bytes);
    EXPECT_EQ(first_difference(c.bytes, want), "same");
}

TEST(DecodeFrame, EachChunkTypeThenTheChunkAfterIt) {
    Bytes picture(64000);
    // The values run from 1 to 200, so no byte equals the background 0xEE or the 0 of FLI_BLACK,
    // and each copied pixel is visible as such.
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i % 200 + 1);
    struct Case {
        const char* name;
        std::uint16_t type;
        Bytes payload;
        std::vector<Write> writes;
    };
    // The types that must be skipped carry a valid FLI_LC payload. If one were decoded as such,
    // pixel 321 would change; an empty payload would hide that.
    const Case cases[] = {
        {"FLI_LC", FLI_LC, lc_321(), {lit(321, {0x31})}},
        {"FLI_BRUN over the screen's 200 lines",
         FLI_BRUN,
         cat({{1, 2, 0x32}, repeat({0}, 199)}),
         {fill(0, 2, 0x32)}},
        {"FLI_BLACK", FLI_BLACK, {}, {fill(0, 64000, 0)}},
        {"FLI_BLACK reads no payload", FLI_BLACK, Bytes(10, 0x77), {fill(0, 64000, 0)}},
        {"FLI_COPY", FLI_COPY, picture, {lit(0, picture)}},
        {"type 14", 14, lc_321(), {}},
        {"type 4", 4, lc_321(), {}},
        {"type 7", 7, lc_321(), {}},
        {"type 18", 18, lc_321(), {}},
        {"type 0", 0, lc_321(), {}},
        {"type 10", 10, lc_321(), {}},
        {"type 17", 17, lc_321(), {}},
        {"type 0xFFFF", 0xFFFF, lc_321(), {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        fake_reset();
        Canvas c;
        canvas_init(c);
        const Bytes before = c.bytes;
        decode_record(c, fliw::frame({fliw::chunk(k.type, k.payload), marker()}), 1);
        std::vector<Write> writes = k.writes;
        // The marker goes last because its chunk comes last: after FLI_BLACK or FLI_COPY it
        // overwrites one pixel of theirs.
        writes.push_back(marker_write());
        expect_window(c, writes, before);
        // None of these chunks may touch colours, neither the map nor the DAC, even in a shown
        // frame.
        EXPECT_EQ(c.color_map, Bytes(768, BG));
        EXPECT_EQ(fake().ports, std::vector<PortAccess>{RETRACE_READ});
        EXPECT_EQ(fake().dac.generation, 0U);
    }
}

TEST(DecodeFrame, TheChunkCountIsSignedAndBoundsTheWalk) {
    struct Case {
        std::uint16_t count;
        std::vector<Write> writes;
    };
    // 0x8000, 0xFFFF and 0xFFFE are -32768, -1 and -2 as signed counts and decode nothing. Read as
    // unsigned they would let both chunks through.
    const Case cases[] = {
        {0, {}},      {1, {marker_write()}}, {2, {marker_write(), lit(321, {0x31})}},
        {0x8000, {}}, {0xFFFF, {}},          {0xFFFE, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.count);
        for (std::uint16_t show : {0, 1}) {
            fake_reset();
            Canvas c;
            canvas_init(c);
            const Bytes before = c.bytes;
            decode_record(
                c,
                record_of(static_cast<std::int16_t>(k.count), cat({marker(), fliw::chunk(FLI_LC, lc_321())})),
                show);
            expect_window(c, k.writes, before);
            // The one retrace wait of a shown frame, also without chunks; nothing else on the ports.
            EXPECT_EQ(fake().ports,
                      show != 0 ? std::vector<PortAccess>{RETRACE_READ} : std::vector<PortAccess>{});
        }
    }
}

TEST(DecodeFrame, OnlyTheLowSixteenBitsOfAChunkSizeMoveTheWalk) {
    // Both have 16 in the low half, 65552 being 0x10010. With the full value the walk would leave
    // the record and miss the marker.
    const std::uint32_t sizes[] = {65552, 0xFFFF0010};
    for (std::uint32_t size : sizes) {
        SCOPED_TRACE(size);
        fake_reset();
        Canvas c;
        canvas_init(c);
        const Bytes before = c.bytes;
        // 6 + 10 bytes: the next chunk starts 16 bytes after this one.
        decode_record(c, record_of(2, cat({fliw::chunk_sized(14, Bytes(10, 0x33), size), marker()})), 0);
        expect_window(c, {marker_write()}, before);
    }
}

TEST(DecodeFrame, AChunkSizeWithLowSixteenBitsZeroKeepsTheWalkOnThatChunk) {
    const std::uint32_t sizes[] = {0, 0x10000, 0xFFFF0000};
    for (std::uint32_t size : sizes) {
        SCOPED_TRACE(size);
        fake_reset();
        Canvas c;
        canvas_init(c);
        const Bytes before = c.bytes;
        // Applied for every count, with the same result as once; the chunk
        // behind it is never reached.
        decode_record(
            c, record_of(3, cat({fliw::chunk_sized(FLI_LC, lc_321(), size), fliw::chunk(FLI_BLACK, {})})), 0);
        expect_window(c, {lit(321, {0x31})}, before);
    }
}

TEST(DecodeFrame, FliCopyTakesExactly64000BytesOrWhatIsThere) {
    struct Case {
        const char* name;
        std::size_t present;
        std::uint32_t size_field;
        std::size_t copied;
    };
    // The copy stops at the smallest of three limits: 64,000 bytes, the size field less its 6-byte
    // header, and the bytes present. In the first case 64,050 bytes are there and the last 50 must
    // not reach the window; with 63,999 the last pixel keeps its background.
    const Case cases[] = {
        {"size field says more than 64,006", 64050, 64056, 64000},
        {"size field 64,006", 64000, 64006, 64000},
        {"63,999 bytes present", 63999, 64006, 63999},
        {"1,001 bytes present", 1001, 64006, 1001},
        {"1,000 bytes present", 1000, 64006, 1000},
        {"1 byte present", 1, 64006, 1},
        {"no byte present", 0, 64006, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Bytes payload(k.present);
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i % 200 + 1);
        Canvas c;
        canvas_init(c);
        const Bytes before = c.bytes;
        decode_record(c, record_of(1, fliw::chunk_sized(FLI_COPY, payload, k.size_field)), 0);
        // Pixels beyond the copied part are expected unchanged, so filling up a short picture with
        // zeros would fail.
        expect_window(
            c, {lit(0, Bytes(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(k.copied)))},
            before);
    }
}

TEST(DecodeFrame, DamagedRecordsDecodeWhatIsThere) {
    struct Case {
        const char* name;
        Bytes record;
        std::vector<Write> writes;
        Bytes behind;
    };
    Bytes black_behind = poison();
    // The poison's first byte is normally 6. As 0 it becomes the high byte of the type whose low
    // byte, 13, ends the cut record, making a complete FLI_BLACK.
    black_behind[0] = 0;  // completes a cut-off FLI_BLACK header if it is read
    Bytes short_record = record_of(1, fliw::chunk(FLI_BLACK, {}));
    // The rest of the same record lies behind its first 10 bytes. A decoder that ignored the
    // length would find a whole header and an FLI_BLACK and clear the picture.
    const Bytes short_behind(short_record.begin() + 10, short_record.end());
    short_record.resize(10);
    // In the cut FLI_LC the first packet writes pixel 0, and skip 3 from pixel 1 leads to 4, where
    // three of the five announced bytes land. In the cut FLI_BRUN, 0xFD announces three literal
    // bytes and one is there, so it goes to pixel 2.
    const Case cases[] = {
        {"a chunk header cut short ends the walk",
         record_of(2, cat({marker(), {6, 0, 0, 0, 13}})),
         {marker_write()},
         black_behind},
        {"a chunk count beyond the chunks present", record_of(5, marker()), {marker_write()}, poison()},
        {"a chunk size claiming more than the record holds is still decoded",
         record_of(2, fliw::chunk_sized(FLI_LC, lc_321(), 4000)),
         {lit(321, {0x31})},
         poison()},
        {"a chunk size below its header gives an empty payload",
         record_of(1, fliw::chunk_sized(FLI_COPY, ramp(100), 4)),
         {},
         poison()},
        {"an FLI_LC payload cut mid-packet keeps what was applied",
         record_of(1, fliw::chunk_sized(
                          FLI_LC, cat({le16(0), le16(1), {2, 0, 1, 0x22, 3, 5, 0x41, 0x42, 0x43}}), 40)),
         {lit(0, {0x22}), lit(4, {0x41, 0x42, 0x43})},
         poison()},
        {"an FLI_BRUN payload cut mid-line keeps what was applied",
         record_of(1, fliw::chunk_sized(FLI_BRUN, {2, 2, 0x61, 0xFD, 0x62}, 64006)),
         {fill(0, 2, 0x61), lit(2, {0x62})},
         poison()},
        {"the last chunk header ending at the record's end is applied",
         record_of(2, cat({marker(), fliw::chunk(FLI_BLACK, {})})),
         {marker_write(), fill(0, 64000, 0)},
         poison()},
        {"a record shorter than its frame header", short_record, {}, short_behind},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Canvas c;
        canvas_init(c);
        const Bytes before = c.bytes;
        decode_record(c, k.record, 0, k.behind);
        expect_window(c, k.writes, before);
    }
}

TEST(DecodeFrame, ThePlayersScreenIsTheFirst64000BytesOfVideoMemory) {
    // This test decodes onto the global screen instead of a canvas, so the background is laid into
    // video memory and the colour map by hand.
    fake_reset();
    std::memset(video_memory, BG, VIDEO_MEMORY_SIZE);
    std::memset(color_map, BG, sizeof color_map);
    const Bytes record = fliw::frame({fliw::chunk(FLI_BLACK, {})});
    decode_frame(&screen, record.data(), static_cast<std::uint32_t>(record.size()), 1);
    // Beyond the 64,000 pixels the remaining 1,536 bytes of video memory must keep their
    // background.
    for (std::size_t i = 0; i < VIDEO_MEMORY_SIZE; ++i) ASSERT_EQ(video_memory[i], i < 64000 ? 0 : BG) << i;
    for (std::uint8_t v : color_map) ASSERT_EQ(v, BG);
    // The colour map is global, so it is put back to zero for the tests that follow.
    std::memset(color_map, 0, sizeof color_map);
}

TEST(WaitRetrace, ReadsTheStatusUntilBit3IsSet) {
    struct Case {
        std::vector<std::uint8_t> script;  // then every read reports the retrace
        int reads;
        std::size_t left;  // script entries not read
    };
    // Bit 3 is 0x08, so 0xFF ends the wait while 0xF7, all the other bits, does not. A retrace
    // already running counts at once: {0x08} takes one read. In the last case four values lack the
    // bit and the fifth read, past the script, ends it.
    const Case cases[] = {
        {{}, 1, 0},
        {{0x08}, 1, 0},
        {{0xFF}, 1, 0},
        {{0x08, 0x00}, 1, 1},
        {{0x00}, 2, 0},
        {{0xF7, 0x08, 0x00}, 2, 1},
        {{0x00, 0xF7, 0x01, 0x80}, 5, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reads);
        fake_reset();
        fake().status_script.assign(k.script.begin(), k.script.end());
        wait_retrace();
        EXPECT_EQ(fake().retrace_reads, k.reads);
        // Entries left over prove that reading stopped at the first value with the bit set.
        EXPECT_EQ(fake().status_script.size(), k.left);
        for (const PortAccess& a : fake().ports) {
            EXPECT_FALSE(a.write);
            EXPECT_EQ(a.port, PORT_INPUT_STATUS);
        }
    }
}

}  // namespace
}  // namespace tw
