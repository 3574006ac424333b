// FLI_COLOR through decode_frame: which entries of the colour map and the DAC
// change, the exact port writes of a shown frame and their order against the
// colour map, and payloads whose packets run past their chunk.
#include <gtest/gtest.h>

#include "decode_canvas.h"
#include "fli/decoder.h"
#include "support/fake_machine.h"

namespace tw {
namespace {

using namespace tw::testing;

// One entry expected to change, with the bytes as they stand in the payload, before the DAC cuts
// them to six bits.
struct Color {
    unsigned index;
    std::uint8_t r, g, b;
};

// Colours for consecutive indices from first on, taken from rgb.
std::vector<Color> colors_at(unsigned first, const Bytes& rgb) {
    std::vector<Color> out;
    // Takes whole colours and ignores one or two bytes left over. Adding to i, rather than
    // subtracting from the size, keeps the test right for an empty rgb.
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
        out.push_back({first + static_cast<unsigned>(i / 3), rgb[i], rgb[i + 1], rgb[i + 2]});
    }
    return out;
}
std::vector<Color> join(std::initializer_list<std::vector<Color>> parts) {
    std::vector<Color> out;
    // Keeps the order of the parts, which matters when an index occurs twice: the later colour
    // must win.
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// n colours of distinct 6-bit values.
Bytes rgb6(std::size_t n, std::uint8_t seed) {
    Bytes b(3 * n);
    // Steps of 7 modulo 64 do not repeat within 64 bytes, so a shifted or swapped component shows.
    // With seed 20 the bytes run 20, 27, 34 and so on to 62, then 5.
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>((seed + 7 * i) % 64);
    return b;
}

// Each payload becomes an FLI_COLOR chunk followed by a skipped chunk of 0x2A
// bytes, which a colour walk that ignored its chunk's end would read.
Bytes color_record(const std::vector<Bytes>& payloads) {
    std::vector<Bytes> chunks;
    for (const Bytes& p : payloads) {
        chunks.push_back(fliw::chunk(FLI_COLOR, p));
        chunks.push_back(fliw::chunk(14, Bytes(40, 0x2A)));
    }
    return fliw::frame(chunks);
}

// With no status script set, the fake machine reports the retrace at the first read, so waiting
// for it costs a shown frame exactly one port access.
const PortAccess RETRACE_READ{PORT_INPUT_STATUS, STATUS_VERTICAL_RETRACE, false};

TEST(FliColor, PacketsSetTheEntriesTheyName) {
    const Bytes all = rgb6(256, 1);
    const Bytes a = {1, 2, 3}, b = {4, 5, 6}, x = {7, 8, 9}, d = {10, 11, 12};
    const Bytes ten = rgb6(10, 20);
    struct Case {
        const char* name;
        std::vector<Bytes> payloads;
        std::vector<Color> applied;  // in order of application
    };
    // A skip counts from the entry after the last one handled, and the position is not cut to
    // eight bits. {5, 2} sets 5 and 6 and leaves the position at 7, so skip 3 leads to 10. After
    // 255 the position is 256, and a further skip of 255 gives 511, which is dropped.
    const Case cases[] = {
        {"packet count 0 changes no colour", {cat({le16(0), {0, 1, 9, 9, 9}})}, {}},
        {"count byte 0 sets all 256 colours", {cat({le16(1), {0, 0}, all})}, colors_at(0, all)},
        {"(skip 0, count 1) and (skip 1, count 1) set 0 and 2",
         {cat({le16(2), {0, 1}, a, {1, 1}, b})},
         join({colors_at(0, a), colors_at(2, b)})},
        {"skip 10, count 2 sets 10 and 11", {cat({le16(1), {10, 2}, a, b})}, colors_at(10, cat({a, b}))},
        {"skip 250, count 10 sets 250 to 255 and drops four",
         {cat({le16(1), {250, 10}, ten})},
         colors_at(250, Bytes(ten.begin(), ten.begin() + 18))},
        {"skips count on from the previous packet's last colour",
         {cat({le16(2), {5, 2}, a, b, {3, 1}, x})},
         join({colors_at(5, cat({a, b})), colors_at(10, x)})},
        {"the colour after 255 is dropped, not wrapped to 0",
         {cat({le16(2), {0, 0}, all, {0, 1}, x})},
         colors_at(0, all)},
        {"skip 255 twice: 255 is set, 511 dropped",
         {cat({le16(2), {255, 1}, a, {255, 1}, b})},
         colors_at(255, a)},
        {"values above 63 reach the colour map unchanged",
         {cat({le16(1), {7, 1}, {64, 127, 255}})},
         {{7, 64, 127, 255}}},
        {"two chunks in one frame apply in order, the later wins",
         {cat({le16(1), {1, 3}, a, b, x}), cat({le16(1), {2, 1}, d})},
         join({colors_at(1, cat({a, b, x})), colors_at(2, d)})},
        {"a colour cut by the chunk's end is dropped, the whole ones before it kept",
         {cat({le16(1), {0, 3}, a, b, {13, 14}})},
         colors_at(0, cat({a, b}))},
        {"a packet count beyond the packets present", {cat({le16(3), {0, 1}, a})}, colors_at(0, a)},
        {"a packet header cut by the chunk's end", {cat({le16(2), {0, 1}, a, {5}})}, colors_at(0, a)},
        {"a payload too short for its packet count", {{1}}, {}},
    };
    for (const Case& k : cases) {
        // 0x8000 stands beside 1 because any nonzero value means a shown frame; a look at the low
        // byte alone would take it for hidden.
        for (std::uint16_t show : {0, 1, 0x8000}) {
            SCOPED_TRACE(std::string(k.name) + ", show " + std::to_string(show));
            fake_reset();
            Canvas c;
            canvas_init(c);
            // The map starts as background and the DAC as zero, so an entry changed without being
            // named shows up in either comparison.
            Bytes want_map(768, BG);
            Bytes want_dac(768, 0);
            std::vector<PortAccess> want_ports;
            if (show != 0) want_ports.push_back(RETRACE_READ);
            for (const Color& col : k.applied) {
                const std::uint8_t rgb[3] = {col.r, col.g, col.b};
                for (unsigned i = 0; i < 3; ++i) {
                    want_map[3 * col.index + i] = rgb[i];
                    // The DAC keeps six bits while the map and the port writes carry the full
                    // byte: 64, 127 and 255 become 0, 63 and 63.
                    want_dac[3 * col.index + i] = static_cast<std::uint8_t>(rgb[i] & 0x3F);
                }
                // A hidden frame still changes the colour map, so the skip comes after the map is
                // updated and before any port write is expected.
                if (show == 0) continue;
                // The index is written anew for each colour, giving four writes per colour even
                // for consecutive entries.
                want_ports.push_back({PORT_DAC_WRITE_INDEX, static_cast<std::uint8_t>(col.index), true});
                for (std::uint8_t v : rgb) want_ports.push_back({PORT_DAC_DATA, v, true});
            }
            const Bytes pixels_before = c.bytes;
            decode_record(c, color_record(k.payloads), show);
            EXPECT_EQ(c.color_map, want_map);
            EXPECT_EQ(fake().ports, want_ports);
            if (show != 0) {
                EXPECT_EQ(Bytes(fake().dac.rgb, fake().dac.rgb + 768), want_dac);
            } else {
                EXPECT_EQ(fake().dac.generation, 0U);
            }
            // Colour chunks must leave the pixels and both guards as they were.
            EXPECT_TRUE(c.bytes == pixels_before);
        }
    }
}

TEST(FliColor, TheDacIsWrittenBeforeTheColourMapChanges) {
    fake_reset();
    Canvas c;
    canvas_init(c);
    // What colour 5 holds in the colour map at each port write.
    std::vector<Bytes> map_at_write;
    // Runs at each port write, not at reads, so the retrace read adds no entry. decode_record
    // switches the callback off for its scratch run, which leaves the four writes of the run on c.
    fake().on_port_write = [&c, &map_at_write] {
        map_at_write.emplace_back(c.color_map.begin() + 15, c.color_map.begin() + 18);
    };
    decode_record(c, color_record({cat({le16(1), {5, 1}, {21, 22, 23}})}), 1);
    const std::vector<PortAccess> want_ports = {RETRACE_READ,
                                                {PORT_DAC_WRITE_INDEX, 5, true},
                                                {PORT_DAC_DATA, 21, true},
                                                {PORT_DAC_DATA, 22, true},
                                                {PORT_DAC_DATA, 23, true}};
    EXPECT_EQ(fake().ports, want_ports);
    // Four copies of the old colour: even at the last data byte the map has not changed yet.
    EXPECT_EQ(map_at_write, std::vector<Bytes>(4, Bytes(3, BG)));
    EXPECT_EQ(Bytes(c.color_map.begin() + 15, c.color_map.begin() + 18), (Bytes{21, 22, 23}));
}

TEST(FliColor, AChunkWithSizeZeroIsAppliedOnce) {
    fake_reset();
    Canvas c;
    canvas_init(c);
    // A size of 0 keeps the walk on this chunk for all three counts. Applying the colour each time
    // would make 1 + 3 * 4 = 13 port accesses instead of five.
    decode_record(c,
                  fliw::frame_raw(0, FRAME_MAGIC, 3,
                                  fliw::chunk_sized(FLI_COLOR, cat({le16(1), {5, 1}, {1, 2, 3}}), 0)),
                  1);
    EXPECT_EQ(fake().ports.size(), 5U);  // the retrace read and one colour's four writes
    EXPECT_EQ(Bytes(c.color_map.begin() + 15, c.color_map.begin() + 18), (Bytes{1, 2, 3}));
}

}  // namespace
}  // namespace tw
