// The lower reader level on FLC headers and records: which variants and
// sizes are read, what bounds a record, which records are frames.
#include <gtest/gtest.h>

#include <cstring>

#include "fli/reader.h"
#include "fli/writer.h"

namespace tw {
namespace {

// Copies the raw bytes the writer laid out, so the reader's functions have to find each field at
// its place in the file. The writer's header must be at least as long as h.bytes.
FliHeader header_of(const fliw::FlcHeaderFields& fields) {
    const fliw::Bytes bytes = fliw::flc_header(fields);
    FliHeader h{};
    std::memcpy(h.bytes, bytes.data(), sizeof h.bytes);
    return h;
}

// Each side must be from 1 to 8192, and this holds for deep files too: depth 24 at 8193 wide is a
// bad size. Depths 15, 16 and 24 count as deep under both 0xAF12 and 0xAF44. Depth 0 passes as 8
// under 0xAF12, but a depth of 8 under 0xAF44 is refused. The magics 0xAF30 and 0xAF31 give
// other_depth even with a matching depth field.
TEST(FlcReader, HeaderVariantsDepthsAndSizes) {
    struct Case {
        const char* name;
        std::uint16_t magic;
        std::uint16_t depth;
        std::uint16_t width;
        std::uint16_t height;
        FlcHeaderStatus want;
    };
    const Case cases[] = {
        {"8-bit 320 x 200", 0xAF12, 8, 320, 200, FlcHeaderStatus::ok},
        {"depth field 0 taken as 8", 0xAF12, 0, 320, 200, FlcHeaderStatus::ok},
        {"1 x 1", 0xAF12, 8, 1, 1, FlcHeaderStatus::ok},
        {"8192 x 8192", 0xAF12, 8, 8192, 8192, FlcHeaderStatus::ok},
        {"depth 15 under the 8-bit magic", 0xAF12, 15, 320, 200, FlcHeaderStatus::deep},
        {"depth 16 under the 8-bit magic", 0xAF12, 16, 320, 200, FlcHeaderStatus::deep},
        {"depth 24", 0xAF12, 24, 320, 200, FlcHeaderStatus::deep},
        {"depth 24 under the extended magic, 1 x 1", 0xAF44, 24, 1, 1, FlcHeaderStatus::deep},
        {"depth 16 under the extended magic", 0xAF44, 16, 8192, 8192, FlcHeaderStatus::deep},
        {"depth 15 under the extended magic", 0xAF44, 15, 101, 3, FlcHeaderStatus::deep},
        {"depth 32", 0xAF12, 32, 320, 200, FlcHeaderStatus::other_depth},
        {"depth 12", 0xAF44, 12, 320, 200, FlcHeaderStatus::other_depth},
        {"deep, too wide", 0xAF44, 24, 8193, 2, FlcHeaderStatus::bad_size},
        {"15-bit variant", 0xAF30, 15, 320, 200, FlcHeaderStatus::other_depth},
        {"16-bit variant", 0xAF31, 16, 320, 200, FlcHeaderStatus::other_depth},
        {"24-bit variant, depth field 8", 0xAF44, 8, 320, 200, FlcHeaderStatus::other_depth},
        {"width 0", 0xAF12, 8, 0, 200, FlcHeaderStatus::bad_size},
        {"height 0", 0xAF12, 8, 320, 0, FlcHeaderStatus::bad_size},
        {"8193 wide", 0xAF12, 8, 8193, 1, FlcHeaderStatus::bad_size},
        {"8193 high", 0xAF12, 8, 1, 8193, FlcHeaderStatus::bad_size},
        {"65535 x 65535", 0xAF12, 8, 65535, 65535, FlcHeaderStatus::bad_size},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case, so fields that the table does not name keep the writer's
        // defaults.
        fliw::FlcHeaderFields f;
        f.magic = c.magic;
        f.depth = c.depth;
        f.width = c.width;
        f.height = c.height;
        EXPECT_EQ(test_flc_header(header_of(f)), c.want);
    }
    // Recognising a magic is a wider test than reading the file: 0xAF30 and 0xAF31 are known here,
    // although test_flc_header turns them down above. The value 0x12AF is 0xAF12 with its bytes
    // swapped and must not pass.
    for (std::uint16_t magic : {0xAF12, 0xAF30, 0xAF31, 0xAF44}) EXPECT_TRUE(is_later_flic(magic)) << magic;
    for (std::uint16_t magic : {0xAF11, 0xAF13, 0x0000, 0x12AF}) EXPECT_FALSE(is_later_flic(magic)) << magic;
}

TEST(FlcReader, HeaderFieldsOfTheLaterLayout) {
    fliw::FlcHeaderFields f;
    // Above 32767, so a frame count read as a signed 16-bit number would come out negative.
    f.frames = 40000;
    // All four bytes differ, here and in the two offsets below, so a wrong byte order or a field
    // read from its neighbour's place shows up.
    f.speed_ms = 0x12345678;
    f.first_frame = 0x01020304;
    f.second_frame = 0x0A0B0C0D;
    const FliHeader h = header_of(f);
    EXPECT_EQ(flc_frames(h), 40000);
    EXPECT_EQ(flc_speed_ms(h), 0x12345678U);
    EXPECT_EQ(flc_first_frame(h), 0x01020304U);
    EXPECT_EQ(flc_second_frame(h), 0x0A0B0C0DU);
}

TEST(FlcReader, RecordsByMagicAndSize) {
    fliw::FlcHeaderFields f;
    f.width = 100;
    f.height = 10;
    const std::uint64_t limit = flc_record_limit(header_of(f));
    // Two bytes for each of the 100 x 10 pixels plus 65536 gives 67536, the largest size a record
    // may have in the table below.
    EXPECT_EQ(limit, 2U * 1000U + 65536U);
    struct Case {
        const char* name;
        std::uint16_t magic;
        std::uint32_t size;
        FlcRecordStatus want;
    };
    // The smallest size is 16, the record's own header, and the limit itself still passes. The
    // size bound also holds for records that are no frames: a prefix of 0xFFFFFFFF is damaged, not
    // skipped.
    const Case cases[] = {
        {"frame", 0xF1FA, 16, FlcRecordStatus::frame},
        {"frame at the limit", 0xF1FA, 67536, FlcRecordStatus::frame},
        {"frame past the limit", 0xF1FA, 67537, FlcRecordStatus::damaged},
        {"frame below its header", 0xF1FA, 15, FlcRecordStatus::damaged},
        {"frame of size 0", 0xF1FA, 0, FlcRecordStatus::damaged},
        {"prefix", 0xF100, 16, FlcRecordStatus::not_frame},
        {"script", 0xF1E0, 100, FlcRecordStatus::not_frame},
        {"segment table", 0xF1FB, 100, FlcRecordStatus::not_frame},
        {"Huffman table", 0xF1FC, 100, FlcRecordStatus::not_frame},
        {"prefix past the limit", 0xF100, 0xFFFFFFFF, FlcRecordStatus::damaged},
        {"unknown magic", 0x9090, 100, FlcRecordStatus::damaged},
        {"the FLI file magic", 0xAF11, 100, FlcRecordStatus::damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The payload is empty whatever size is stated, as only the header is looked at. The cast
        // keeps the bits, so 0xFFFFFFFF goes in as -1 and is read back as the same unsigned value.
        const fliw::Bytes r = fliw::frame_raw(static_cast<std::int32_t>(c.size), c.magic, 0, {});
        // No case has size 1, so a size that was never stored would be noticed. It must be
        // reported for damaged records as well.
        std::uint32_t size = 1;
        EXPECT_EQ(test_flc_record_header(r.data(), limit, &size), c.want);
        EXPECT_EQ(size, c.size);
    }
}

}  // namespace
}  // namespace tw
