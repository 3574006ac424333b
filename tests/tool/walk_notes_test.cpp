// What the frame walk tells tarnwick-tool, record by record, in every chunk
// type: the exact warnings of check and of info --json (text, file offset and
// how many records had it) for records whose chunks and packets are cut,
// reach outside the picture, fall short or overrun, built with the writer.
// The lines are those the tool printed when it walked records twice (once to
// decode, once to look), so one walk says the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;

Bytes lc(std::uint16_t first, std::uint16_t lines, const Bytes& body) {
    Bytes p;
    fliw::append_u16(p, first);
    fliw::append_u16(p, lines);
    fliw::append(p, body);
    return p;
}

// The count byte for -n in two's complement, for n from 1 to 128: neg(3) is 0xFD, neg(128) is
// 0x80. In line delta (type 12) a negative count is a fill with one value; in byte run (type 15)
// it announces that many literal bytes.
std::uint8_t neg(int n) { return static_cast<std::uint8_t>(-n); }

// A file of three records: a full picture, the record under test, and the
// full picture again as the ring frame.
Bytes around(const Bytes& record) {
    // The same picture serves all cases, so the first record has a fixed length and the record
    // under test starts at offset 18368. Its first chunk lies behind the 16-byte frame header, at
    // 18384. Another picture here would move both numbers in the expected texts.
    const fliw::Picture p = picture(0, 0);
    const Bytes first = fliw::frame(
        {fliw::chunk(11, fliw::color_full(p.palette)), fliw::chunk(15, fliw::brun_payload(p.pixels))});
    fliw::HeaderFields fields;
    // Two, though three records follow: the ring frame at the end is not counted.
    fields.frames = 2;
    return fliw::file(fields, {first, record, first});
}
// For damage inside the chunks, where the record header itself should agree with them. Cases that
// need a wrong chunk count or chunk size against the record's length build it with frame_raw and
// call around directly.
Bytes one(const std::vector<Bytes>& chunks) { return around(fliw::frame(chunks)); }

// Both strings hold the same findings: check gives the first one and the number of further ones,
// warnings lists them all with offset and record count.
struct NotesCase {
    const char* name;
    Bytes file;
    std::string check;     // the line after "FILE: "
    std::string warnings;  // the "warnings" array of info --json
};

std::vector<NotesCase> cases() {
    std::vector<NotesCase> out;
    Bytes brun_cut = fliw::brun_payload(picture(0, 2).pixels);
    brun_cut.resize(brun_cut.size() / 2);
    Bytes brun_330(198, 0);  // lines 0 to 197 unchanged, then two of 330 pixels
    for (int y = 198; y < 200; ++y) {
        brun_330.insert(brun_330.end(), {3, 0x80});
        brun_330.insert(brun_330.end(), 128, static_cast<std::uint8_t>(y));
        brun_330.push_back(0x80);
        brun_330.insert(brun_330.end(), 128, 7);
        brun_330.push_back(neg(74));
        brun_330.insert(brun_330.end(), 74, 1);
    }
    Bytes lc_long_line = {255};
    // Each packet skips 255 and fills 127, so the line runs to 255 * 382 = 97,410 pixels, beyond
    // even a 65,536-byte window.
    for (int i = 0; i < 255; ++i) lc_long_line.insert(lc_long_line.end(), {255, neg(127), 3});
    // The record is 31 bytes long: 16 for its header, 6 for the chunk header and 9 of payload. The
    // chunk claims 500 bytes and the count says 2, yet the expected text names the chunk's overrun
    // alone and not the count as well.
    const Bytes sized_past =
        fliw::frame_raw(16 + 15, 0xF1FA, 2, fliw::chunk_sized(12, lc(0, 1, {1, 0, 2, 5, 6}), 500));
    const Bytes counted = fliw::frame_raw(16 + 6, 0xF1FA, 5, fliw::chunk(13, {}));
    // One byte, where the packet count alone takes two. Cut data is reported at the offset of its
    // chunk, not at the byte where it ran out.
    out.push_back({"colour header cut", one({fliw::chunk(11, {1})}),
                   "ok, warning: record 2: chunk data runs past the end of its chunk (first at offset 18384)",
                   "[{\"text\":\"record 2: chunk data runs past the end of its chunk (first at offset "
                   "18384)\",\"offset\":18384,\"records\":1}]"});
    // The first packet announces three colours, nine bytes, and six are there; the second packet
    // is missing altogether. Both shortfalls give a single warning.
    out.push_back({"colour packet cut", one({fliw::chunk(11, {2, 0, 0, 3, 1, 2, 3, 4, 5, 6})}),
                   "ok, warning: record 2: chunk data runs past the end of its chunk (first at offset 18384)",
                   "[{\"text\":\"record 2: chunk data runs past the end of its chunk (first at offset "
                   "18384)\",\"offset\":18384,\"records\":1}]"});
    // Skip 250 and count 10 name the indices 250 to 259, so the last four are dropped. All 30
    // colour bytes are present, which keeps the cut-data warning out. This text carries the
    // record's offset, 18368, instead of the chunk's.
    out.push_back({"colours past 255",
                   one({fliw::chunk(11, {1, 0, 250, 10, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4,  4,  5,
                                         5, 5, 6,   6,  6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10, 10})}),
                   "ok, warning: record 2 at offset 18368: colours past index 255 are dropped",
                   "[{\"text\":\"record 2 at offset 18368: colours past index 255 are "
                   "dropped\",\"offset\":18368,\"records\":1}]"});
    // The same packet with one colour present, index 250. The data ends before an index past 255
    // is reached, so the cut is the one thing reported.
    out.push_back({"colours past 255 in a cut packet", one({fliw::chunk(11, {1, 0, 250, 10, 1, 1, 1})}),
                   "ok, warning: record 2: chunk data runs past the end of its chunk (first at offset 18384)",
                   "[{\"text\":\"record 2: chunk data runs past the end of its chunk (first at offset "
                   "18384)\",\"offset\":18384,\"records\":1}]"});
    // Three bytes, one short of the two 16-bit fields that open a line delta payload.
    out.push_back({"line delta header cut", one({fliw::chunk(12, {1, 0, 2})}),
                   "ok, warning: record 2: chunk data runs past the end of its chunk (first at offset 18384)",
                   "[{\"text\":\"record 2: chunk data runs past the end of its chunk (first at offset "
                   "18384)\",\"offset\":18384,\"records\":1}]"});
    out.push_back({"line delta literal cut", one({fliw::chunk(12, lc(5, 1, {1, 0, 10, 9, 9, 9}))}),
                   "ok, warning: record 2: chunk data runs past the end of its chunk (first at offset 18384)",
                   "[{\"text\":\"record 2: chunk data runs past the end of its chunk (first at offset "
                   "18384)\",\"offset\":18384,\"records\":1}]"});
    // A fill of 16 pixels whose value byte is missing, the counterpart of the cut literal above.
    out.push_back({"line delta fill byte missing", one({fliw::chunk(12, lc(5, 1, {1, 0, neg(16)}))}),
                   "ok, warning: record 2: chunk data runs past the end of its chunk (first at offset 18384)",
                   "[{\"text\":\"record 2: chunk data runs past the end of its chunk (first at offset "
                   "18384)\",\"offset\":18384,\"records\":1}]"});
    out.push_back(
        {"line delta below the picture",
         one({fliw::chunk(12, lc(199, 2, {1, 0, neg(3), 7, 1, 0, neg(3), 8}))}),
         "ok, warning: record 2: pixel data reaches past the 320 x 200 picture (first at offset 18384)",
         "[{\"text\":\"record 2: pixel data reaches past the 320 x 200 picture (first at offset "
         "18384)\",\"offset\":18384,\"records\":1}]"});
    out.push_back(
        {"line delta empty lines below the picture", one({fliw::chunk(12, lc(201, 3, {0, 0, 0}))}),
         "ok, warning: record 2: pixel data reaches past the 320 x 200 picture (first at offset 18384)",
         "[{\"text\":\"record 2: pixel data reaches past the 320 x 200 picture (first at offset "
         "18384)\",\"offset\":18384,\"records\":1}]"});
    // Two packets with count 0 move the position without writing, and the third skips again before
    // its two bytes. They fall at 199 * 320 + 765 = 64,445, outside the picture though still
    // inside 65,536 bytes.
    out.push_back(
        {"line delta skips past the picture",
         one({fliw::chunk(12, lc(199, 1, {3, 255, 0, 255, 0, 255, 2, 1, 2}))}),
         "ok, warning: record 2: pixel data reaches past the 320 x 200 picture (first at offset 18384)",
         "[{\"text\":\"record 2: pixel data reaches past the 320 x 200 picture (first at offset "
         "18384)\",\"offset\":18384,\"records\":1}]"});
    out.push_back(
        {"line delta line longer than the window", one({fliw::chunk(12, lc(0, 1, lc_long_line))}),
         "ok, warning: record 2: pixel data reaches past the 320 x 200 picture (first at offset 18384)",
         "[{\"text\":\"record 2: pixel data reaches past the 320 x 200 picture (first at offset "
         "18384)\",\"offset\":18384,\"records\":1}]"});
    out.push_back({"byte run cut", one({fliw::chunk(15, brun_cut)}),
                   "ok, warning: record 2: chunk data runs past the end of its chunk (first at offset 18384)",
                   "[{\"text\":\"record 2: chunk data runs past the end of its chunk (first at offset "
                   "18384)\",\"offset\":18384,\"records\":1}]"});
    // Announces 128 literal bytes and brings two, so the cut falls inside a packet at the very
    // start of the first line.
    out.push_back({"byte run literal cut", one({fliw::chunk(15, {1, neg(128), 1, 2})}),
                   "ok, warning: record 2: chunk data runs past the end of its chunk (first at offset 18384)",
                   "[{\"text\":\"record 2: chunk data runs past the end of its chunk (first at offset "
                   "18384)\",\"offset\":18384,\"records\":1}]"});
    out.push_back(
        {"byte run bottom lines of 330 pixels", one({fliw::chunk(15, brun_330)}),
         "ok, warning: record 2: pixel data reaches past the 320 x 200 picture (first at offset 18384)",
         "[{\"text\":\"record 2: pixel data reaches past the 320 x 200 picture (first at offset "
         "18384)\",\"offset\":18384,\"records\":1}]"});
    out.push_back(
        {"copy short", one({fliw::chunk(16, Bytes(1001, 3))}),
         "ok, warning: record 2: FLI_COPY chunk holds fewer than 64,000 bytes (first at offset 18384)",
         "[{\"text\":\"record 2: FLI_COPY chunk holds fewer than 64,000 bytes (first at offset "
         "18384)\",\"offset\":18384,\"records\":1}]"});
    out.push_back({"cut data, then pixels outside",
                   one({fliw::chunk(12, lc(5, 1, {1, 0, 10, 9})),
                        fliw::chunk(12, lc(199, 2, {1, 0, neg(3), 7, 1, 0, neg(3), 8}))}),
                   "ok, warning: record 2: chunk data runs past the end of its chunk (first at offset "
                   "18384); and 1 more",
                   "[{\"text\":\"record 2: chunk data runs past the end of its chunk (first at offset "
                   "18384)\",\"offset\":18384,\"records\":1},{\"text\":\"record 2: pixel data reaches past "
                   "the 320 x 200 picture (first at offset 18384)\",\"offset\":18384,\"records\":1}]"});
    // With a size of 0 there is no way to tell where the next chunk starts, so the record ends
    // there. The chunk behind it brings no warning of its own, nor does the count of 2.
    out.push_back(
        {"size 0",
         one({fliw::chunk_sized(15, fliw::brun_payload(picture(0, 1).pixels), 0), fliw::chunk(13, {})}),
         "ok, warning: record 2: chunk at offset 18384 has a size of 0 (low 16 bits); the record ends there",
         "[{\"text\":\"record 2: chunk at offset 18384 has a size of 0 (low 16 bits); the record ends "
         "there\",\"offset\":18384,\"records\":1}]"});
    // The size field is 65,542, whose low 16 bits are 6, the length of an empty chunk. The walk
    // therefore goes on to the line delta behind it, and the field is reported twice: as reaching
    // past the record and as above 65,535.
    out.push_back(
        {"size above 65,535",
         one({fliw::chunk_sized(13, {}, 65536 + 6), fliw::chunk(12, lc(3, 1, {1, 4, neg(3), 7}))}),
         "ok, warning: record 2: chunk at offset 18384 runs past the end of its record; and 1 more",
         "[{\"text\":\"record 2: chunk at offset 18384 runs past the end of its "
         "record\",\"offset\":18384,\"records\":1},{\"text\":\"record 2: chunk at offset 18384 has a size "
         "field above 65,535; only its low 16 bits count\",\"offset\":18384,\"records\":1}]"});
    out.push_back({"chunk past its record", around(sized_past),
                   "ok, warning: record 2: chunk at offset 18384 runs past the end of its record",
                   "[{\"text\":\"record 2: chunk at offset 18384 runs past the end of its "
                   "record\",\"offset\":18384,\"records\":1}]"});
    // Here the header claims five chunks and the one present fills the record exactly. Nothing is
    // cut, so the count is the finding, given at the record's offset.
    out.push_back({"fewer chunks than the count", around(counted),
                   "ok, warning: record 2 at offset 18368: chunk count says 5, the record holds 1",
                   "[{\"text\":\"record 2 at offset 18368: chunk count says 5, the record holds "
                   "1\",\"offset\":18368,\"records\":1}]"});
    out.push_back({"chunk ends the record, count says more",
                   around(fliw::frame_raw(16 + 6, 0xF1FA, 2, fliw::chunk(13, {}))),
                   "ok, warning: record 2 at offset 18368: chunk count says 2, the record holds 1",
                   "[{\"text\":\"record 2 at offset 18368: chunk count says 2, the record holds "
                   "1\",\"offset\":18368,\"records\":1}]"});
    return out;
}

TEST(ToolWalkNotes, CheckAndInfoSayWhatTheWalkMet) {
    for (const NotesCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = write_temp("notes.fli", c.file);
        const Result check = tool({"check", path});
        // The comparison takes the first line of the output, so further lines of check do not
        // matter here.
        const std::string line = check.out.substr(0, check.out.find('\n'));
        EXPECT_EQ(line, path + ": " + c.check);
        const Result info = tool({"info", "--json", path});
        const std::size_t at = info.out.find("\"warnings\":");
        // Stops the test when the key is missing, since the offset arithmetic below would wrap
        // around on npos.
        ASSERT_NE(at, std::string::npos) << info.out;
        // Skips the 11 characters of the key with its quotes and colon, and leaves off the last
        // two characters of the output. The array must thus be the last member of the JSON object.
        EXPECT_EQ(info.out.substr(at + 11, info.out.size() - at - 11 - 2), c.warnings);
    }
}

}  // namespace
}  // namespace tw::tooltest
