// make of a FLIC input keeps what it does not re-encode: the top-level
// blocks (sound blocks, records that are not frames) between the records
// where they stood, the chunks no reader draws in the records they stood in,
// each record's delay field and the FLC header's bytes at 88..127; --strip
// keeps none of it, and an output of the other format leaves out what it
// cannot hold and names it. The fixtures come from the writer; the outputs
// are taken apart here, byte by byte, and read by the tool, FFmpeg and
// Pillow, which must see the same pictures in them as in the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "flc_fixtures.h"
#include "fli/format.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;

constexpr int PICTURES = 4;

struct KeepCase {
    std::string name;
    bool flc = false;
    std::uint16_t rate = 0;     // sound blocks at this rate before every record and at the end; 0: none
    bool top_records = false;   // FLC: a prefix record and script, segment and Huffman table records
    bool header_words = false;  // FLC: bytes at 88..127
    std::vector<std::uint16_t> delays;  // each record's u16 at offset 8, the ring frame's last
};

void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }

const std::vector<KeepCase>& keep_cases() {
    static const std::vector<KeepCase> cases = {
        {"flc_everything", true, 0, true, true, {40, 80, 120, 160, 200}},
        {"flc_sound_22050", true, 22050, false, true, {1, 1, 1, 1, 1}},
        {"fli_sound_11025", false, 11025, false, false, {0, 0, 0, 0, 0}},
        {"fli_chunks", false, 0, false, false, {0, 7, 0, 9, 0}},
    };
    return cases;
}

// The chunks no reader draws that the fixtures hold, record by record (the
// ring frame's last): the postage stamp first in record 1, as editors write
// it, the others after the picture's chunks; record 3 changes nothing and
// holds one of them alone. Payloads of odd sizes too: they are kept as they
// are, unpadded.
std::vector<std::vector<Bytes>> other_chunks() {
    const auto payload = [](std::size_t n, int seed) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed * 31 + i * 5);
        return b;
    };
    std::vector<std::vector<Bytes>> r(PICTURES + 1);
    r[0].push_back(fliw::chunk(PSTAMP, payload(40, 1)));
    r[0].push_back(fliw::chunk(CEL_DATA, payload(12, 2)));
    for (std::uint16_t t = EDITOR_CHUNK_FIRST; t <= 37; ++t)
        r[1].push_back(fliw::chunk(t, payload(t % 7 + 4, t)));
    r[2].push_back(fliw::chunk(39, payload(2, 39)));  // USERSTRING, alone, under 10 bytes
    for (std::uint16_t t = 38; t <= EDITOR_CHUNK_LAST; ++t)
        r[3].push_back(fliw::chunk(t, payload(t % 5 + 4, t)));
    for (const std::uint16_t t : {DEV_TYPE_1, DEV_TYPE_10, FLI_TYPE_14, std::uint16_t{0x1234}})
        r[3].push_back(fliw::chunk(t, payload(6, t)));
    r[4].push_back(fliw::chunk(36, payload(5, 36)));  // KEY_PAL in the ring frame
    return r;
}

Bytes samples_of(std::size_t n, int k) {
    Bytes s(n);
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<std::uint8_t>(i * 3 + static_cast<std::size_t>(k) * 17);
    return s;
}

// A record that is not a frame, of the magic given.
Bytes top_record(std::uint16_t magic, std::size_t n) {
    Bytes body = samples_of(n, magic & 0xFF);
    return fliw::frame_raw(static_cast<std::int32_t>(FRAME_HEADER_SIZE + n), magic, 0, body);
}

// The fixture of a case: 320 x 200 pictures (so that an FLC makes an FLI
// without fitting), picture 3 the same as picture 2, each record a palette
// where it changes and a byte run, and the case's other chunks, blocks,
// delays and header words.
Bytes keep_fixture(const KeepCase& c) {
    const std::vector<std::vector<Bytes>> others = other_chunks();
    std::vector<Bytes> records;
    std::vector<Bytes> palettes;
    std::vector<Bytes> pixels;
    for (int i = 0; i < PICTURES; ++i) {
        const int scene = i == 2 ? 1 : i;
        if (c.flc) {
            const fliw::Image im = flc_scene(320, 200, 0, scene, false);
            pixels.push_back(im.pixels);
            palettes.push_back(im.palette);
        } else {
            const fliw::Picture p = picture(scene % 2, scene);
            pixels.push_back(p.pixels);
            palettes.push_back(p.palette);
        }
    }
    pixels.push_back(pixels[0]);
    palettes.push_back(palettes[0]);
    for (int r = 0; r <= PICTURES; ++r) {
        std::vector<Bytes> chunks;
        const auto i = static_cast<std::size_t>(r);
        if (r == 0) chunks.push_back(others[0][0]);
        const Bytes colours =
            r == 0 ? fliw::color_full(palettes[0]) : fliw::color_delta(palettes[i - 1], palettes[i]);
        if (!colours.empty()) chunks.push_back(fliw::chunk(c.flc ? COLOR_256 : FLI_COLOR, colours));
        if (r == 0 || pixels[i] != pixels[i - 1])
            chunks.push_back(fliw::chunk(FLI_BRUN, fliw::brun_payload(pixels[i], 320, 200)));
        for (std::size_t k = r == 0 ? 1 : 0; k < others[i].size(); ++k) chunks.push_back(others[i][k]);
        Bytes record = fliw::frame(chunks);
        put_u16(record.data() + 8, c.delays[i]);
        records.push_back(std::move(record));
    }
    Bytes file;
    if (c.flc) {
        std::vector<Bytes> before;
        if (c.top_records) {
            before.push_back(fliw::prefix_record({fliw::chunk(1, samples_of(10, 1))}));
            records.insert(records.begin() + 1, top_record(SCRIPT_MAGIC, 20));
            records.insert(records.begin() + 4, top_record(SEGMENT_TABLE_MAGIC, 8));
            records.insert(records.begin() + 5, top_record(HUFFMAN_TABLE_MAGIC, 13));
        }
        fliw::FlcHeaderFields h;
        h.speed_ms = 200;
        file = fliw::flc_file(h, before, records);
        if (c.header_words) {
            for (std::size_t k = 88; k < FLI_HEADER_SIZE; ++k) file[k] = static_cast<std::uint8_t>(0xA0 + k);
        }
    } else {
        fliw::HeaderFields h;
        h.frames = PICTURES;
        h.speed = 20;
        file = fliw::file(h, records);
    }
    if (c.rate != 0) {
        // 1,470 samples at 22,050 Hz or 735 at 11,025: 15 pictures a second,
        // where the header says 5.
        const std::size_t n = c.rate == 22050 ? 1470 : 735;
        std::vector<Bytes> blocks;
        for (int k = 0; k <= PICTURES + 1; ++k) blocks.push_back(fliw::sound_block(c.rate, samples_of(n, k)));
        file = fliw::with_sound(file, blocks);
    }
    return file;
}

bool picture_chunk(std::uint16_t type) {
    return type == COLOR_256 || type == DELTA_FLC || type == FLI_COLOR || type == FLI_LC ||
           type == FLI_BLACK || type == FLI_BRUN || type == FLI_COPY || type == DTA_BRUN ||
           type == DTA_COPY || type == DTA_LC;
}

// One thing at the top level of a file: a block that is not a frame (whole),
// or a frame record as its delay field and the chunks no reader draws.
struct Item {
    bool frame = false;
    Bytes block;
    std::uint16_t delay = 0;
    std::vector<Bytes> kept;
    std::size_t last_chunk = 0;  // the size of the frame's last chunk
    bool operator==(const Item& o) const {
        return frame == o.frame && block == o.block && delay == o.delay && kept == o.kept;
    }
};

void PrintTo(const Item& i, std::ostream* os) {
    if (!i.frame) {
        *os << "block of " << i.block.size() << " bytes, magic " << get_u16(i.block.data() + 4);
        return;
    }
    *os << "frame, delay " << i.delay << ", kept";
    for (const Bytes& k : i.kept) *os << " " << get_u16(k.data() + 4) << "(" << k.size() << ")";
}

// The file as it lies: the items from offset 128 (or 12) to the end.
std::vector<Item> layout(const std::string& path) {
    const std::string f = read_file(path);
    const auto* b = reinterpret_cast<const std::uint8_t*>(f.data());
    std::vector<Item> items;
    std::size_t at = FLI_HEADER_SIZE;
    while (at + FRAME_HEADER_SIZE <= f.size()) {
        const std::uint16_t magic = get_u16(b + at + 4);
        const std::size_t size = magic == SOUND_MAGIC ? get_u32(b + at) + SOUND_HEADER_SIZE : get_u32(b + at);
        if (size < FRAME_HEADER_SIZE || size > f.size() - at) {
            ADD_FAILURE() << path << ": an item of size " << size << " at " << at;
            break;
        }
        Item item;
        if (magic == FRAME_MAGIC) {
            item.frame = true;
            item.delay = get_u16(b + at + 8);
            std::size_t c = at + FRAME_HEADER_SIZE;
            for (int n = 0; n < get_u16(b + at + 6) && c + CHUNK_HEADER_SIZE <= at + size; ++n) {
                const std::size_t cs = get_u32(b + c);
                EXPECT_GE(cs, CHUNK_HEADER_SIZE);
                EXPECT_LE(cs, at + size - c);
                if (cs < CHUNK_HEADER_SIZE || cs > at + size - c) break;
                if (!picture_chunk(get_u16(b + c + 4))) item.kept.emplace_back(b + c, b + c + cs);
                item.last_chunk = cs;
                c += cs;
            }
        } else {
            item.block.assign(b + at, b + at + size);
        }
        items.push_back(std::move(item));
        at += size;
    }
    EXPECT_EQ(at, f.size()) << path;
    return items;
}

std::string json_part(const std::string& file, const std::string& key) {
    const Result r = tool({"info", "--json", file});
    const std::size_t at = r.out.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    const std::size_t start = at + key.size() + 3;
    if (r.out[start] == '{') return r.out.substr(start, r.out.find('}', start) - start + 1);
    return r.out.substr(start, r.out.find_first_of(",}", start) - start);
}

// The pictures as the tool, FFmpeg and Pillow read them: the tool's PNGs
// (ring frame's included), FFmpeg's records (indices and colours, what it
// said on error), Pillow's pictures (or its failure).
struct Readings {
    std::vector<IndexedPng> ours;
    Result ffmpeg;
    Result pillow;
};

Readings read_all(const std::string& file) {
    Readings r;
    const std::string dir = temp_dir() + "/frames";
    const Result f = tool({"frames", "--ring", file, dir});
    EXPECT_EQ(f.status, 0) << f.err;
    for (int n = 1;; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", n);
        IndexedPng png = read_png(dir + name);
        if (!png.ok) break;
        r.ours.push_back(std::move(png));
    }
    if (have_program("ffmpeg")) {
        r.ffmpeg = run({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-map", "0:v", "-fps_mode",
                        "passthrough", "-f", "rawvideo", "-pix_fmt", "pal8", "-"});
    }
    if (have_pillow()) r.pillow = pillow_indices(file);
    return r;
}

// FFmpeg's complaints but those of chunk types it does not know, which the
// kept chunks are (it passes over them by their size).
std::string ffmpeg_complaints(const std::string& err) {
    std::string out;
    std::size_t at = 0;
    while (at < err.size()) {
        const std::size_t end = std::min(err.find('\n', at), err.size());
        const std::string line = err.substr(at, end - at);
        if (line.find("Unrecognized chunk type") == std::string::npos) out += line + "\n";
        at = end + 1;
    }
    return out;
}

// The output shows what the input showed to every reader: the tool's
// pictures alike, FFmpeg's records alike and the tool's, Pillow's pictures
// alike (or Pillow refusing both, as it refuses every record with a chunk of
// another editor in it, and the files with sound blocks).
void expect_same_pictures(const Readings& in, const std::string& out_file, bool same_format) {
    SCOPED_TRACE("the pictures of " + out_file);
    const Readings out = read_all(out_file);
    ASSERT_EQ(out.ours.size(), in.ours.size());
    for (std::size_t i = 0; i < in.ours.size(); ++i) {
        EXPECT_EQ(out.ours[i].pixels, in.ours[i].pixels) << "picture " << i + 1;
        // FLI's colours are 6-bit: an FLC's are cut to them.
        if (same_format) {
            EXPECT_EQ(out.ours[i].palette, in.ours[i].palette) << "picture " << i + 1;
        }
    }
    if (have_program("ffmpeg")) {
        EXPECT_EQ(out.ffmpeg.status, 0) << out.ffmpeg.err;
        EXPECT_EQ(ffmpeg_complaints(out.ffmpeg.err), "");
        if (same_format) {
            EXPECT_TRUE(out.ffmpeg.out == in.ffmpeg.out) << "FFmpeg reads the input otherwise";
        }
        const std::size_t pixels = in.ours[0].pixels.size();
        ASSERT_EQ(out.ffmpeg.out.size(), in.ours.size() * (pixels + 1024));
        for (std::size_t i = 0; i < in.ours.size(); ++i) {
            const auto* got =
                reinterpret_cast<const std::uint8_t*>(out.ffmpeg.out.data()) + i * (pixels + 1024);
            EXPECT_TRUE(std::equal(got, got + pixels, in.ours[i].pixels.begin()))
                << "FFmpeg, record " << i + 1;
        }
    }
    if (have_pillow() && same_format) {
        EXPECT_EQ(out.pillow.status, in.pillow.status) << out.pillow.err;
        EXPECT_TRUE(out.pillow.out == in.pillow.out) << "Pillow reads the input otherwise";
    }
}

class Keep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(Keep, RoundTripKeepsEveryBlockChunkDelayAndHeaderWord) {
    const KeepCase& c = GetParam();
    const std::string d = temp_dir();
    const std::string in = write_temp(c.name + (c.flc ? ".flc" : ".fli"), keep_fixture(c));
    const std::string out = d + (c.flc ? "/out.flc" : "/out.fli");
    const Result r = tool({"make", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing is left out";
    const std::vector<Item> want = layout(in);
    const std::vector<Item> got = layout(out);
    EXPECT_EQ(got, want);
    // No record but the ring frame ends in a chunk under 10 bytes (record 3,
    // which holds a short chunk alone, ends in a line delta of no lines).
    for (std::size_t i = 0, frame = 0; i < got.size(); ++i) {
        if (!got[i].frame) continue;
        ++frame;
        if (frame <= PICTURES) {
            EXPECT_GE(got[i].last_chunk, 10U) << "record " << frame;
        }
    }
    const std::string fin = read_file(in);
    const std::string fout = read_file(out);
    EXPECT_EQ(fout.substr(88, 40), fin.substr(88, 40)) << "the header's bytes at 88..127";
    // Made again from the output: the same bytes.
    const Result again = tool({"make", out, d + "/again" + (c.flc ? ".flc" : ".fli")});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(read_file(d + "/again" + (c.flc ? ".flc" : ".fli")), fout);

    // What info and check tell: the same variant, timing and sound.
    for (const char* key : {"status", "variant", "timing", "sound", "frames", "ring_frame"})
        EXPECT_EQ(json_part(out, key), json_part(in, key)) << key;
    const Result check = tool({"check", out});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    const Result check_in = tool({"check", in});
    EXPECT_EQ(check.out.substr(check.out.find(':')), check_in.out.substr(check_in.out.find(':')));
    if (c.rate != 0) {
        ASSERT_EQ(tool({"sound", in, d + "/in.wav"}).status, 0);
        ASSERT_EQ(tool({"sound", out, d + "/out.wav"}).status, 0);
        EXPECT_EQ(read_file(d + "/out.wav"), read_file(d + "/in.wav"));
    }
    expect_same_pictures(read_all(in), out, true);
}

TEST_P(Keep, StripKeepsNothingButThePictures) {
    const KeepCase& c = GetParam();
    const std::string d = temp_dir();
    const std::string in = write_temp(c.name + (c.flc ? ".flc" : ".fli"), keep_fixture(c));
    const std::string out = d + (c.flc ? "/bare.flc" : "/bare.fli");
    const Result r = tool({"make", "--strip", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<Item> got = layout(out);
    ASSERT_EQ(got.size(), static_cast<std::size_t>(PICTURES + 1));
    // Delays that time the pictures are their timing, which stays: each
    // picture's, and the first's again for the ring frame.
    const bool timed = json_part(in, "timing").find("\"followed\":true") != std::string::npos;
    for (std::size_t n = 0; n < got.size(); ++n) {
        const Item& i = got[n];
        EXPECT_TRUE(i.frame);
        EXPECT_EQ(i.delay, timed ? c.delays[n < PICTURES ? n : 0] : 0) << "record " << n + 1;
        EXPECT_TRUE(i.kept.empty());
    }
    EXPECT_EQ(read_file(out).substr(88, 40), std::string(40, '\0'));
    EXPECT_EQ(json_part(out, "variant"), "\"plain\"");
    // The sound's pace stays: 15 pictures a second, the nearest whole
    // milliseconds or ticks, not the header's 5.
    if (c.rate != 0) {
        EXPECT_EQ(json_part(out, c.flc ? "speed_ms" : "speed_ticks"), c.flc ? "67" : "5");
        EXPECT_NE(tool({"sound", out, d + "/none.wav"}).status, 0);
    }
    // Every reader reads it whole now: Pillow too, and FFmpeg without a word.
    const Readings in_read = read_all(in);
    expect_same_pictures(in_read, out, false);
    const Readings bare = read_all(out);
    if (have_program("ffmpeg")) {
        EXPECT_EQ(bare.ffmpeg.err, "");
    }
    if (have_pillow()) {
        EXPECT_EQ(bare.pillow.status, 0) << bare.pillow.err;
        EXPECT_EQ(bare.pillow.out.size(), PICTURES * in_read.ours[0].pixels.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, Keep, ::testing::ValuesIn(keep_cases()),
                         [](const ::testing::TestParamInfo<KeepCase>& i) { return i.param.name; });

// From FLC to FLI: the chunks stay (the player passes over them by their
// size); the sound blocks and the other records, at which the player stops,
// the delays and the header's words go, named in one line. The pace of a
// file with sound stays that of its sound.
TEST(KeepAcrossFormats, FlcToFliLeavesOutWhatThePlayerStopsAt) {
    for (const KeepCase& c : keep_cases()) {
        if (!c.flc) continue;
        SCOPED_TRACE(c.name);
        const std::string d = temp_dir();
        const std::string in = write_temp(c.name + ".flc", keep_fixture(c));
        // Delays that time the pictures place them at the nearest ticks
        // (their own tests); declined here, for one record a picture.
        const bool timed = json_part(in, "timing").find("\"followed\":true") != std::string::npos;
        std::vector<std::string> args = {"make", in, d + "/out.fli"};
        if (timed) args.insert(args.begin() + 1, "--no-delays");
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("left out of the FLI file: "), std::string::npos) << r.err;
        if (c.rate != 0) {
            EXPECT_NE(r.err.find("6 sound blocks (the player stops at the first)"), std::string::npos)
                << r.err;
        }
        if (c.top_records) {
            EXPECT_NE(r.err.find("4 top-level records that are not frames"), std::string::npos) << r.err;
        }
        // A writer's marker is lost in an FLI and told; declined delays are not.
        EXPECT_EQ(r.err.find("records' delay fields") != std::string::npos, !timed) << r.err;
        EXPECT_NE(r.err.find("the FLC header's words at offsets 88-127"), std::string::npos) << r.err;
        std::vector<Item> want;
        for (Item i : layout(in)) {
            if (!i.frame) continue;
            i.delay = 0;
            want.push_back(std::move(i));
        }
        EXPECT_EQ(layout(d + "/out.fli"), want);
        const Result check = tool({"check", d + "/out.fli"});
        EXPECT_EQ(check.status, 0) << check.out;
        EXPECT_EQ(json_part(d + "/out.fli", "warnings"), "[]");
        if (c.rate != 0) {
            EXPECT_EQ(json_part(d + "/out.fli", "speed_ticks"), "5");
        }
        expect_same_pictures(read_all(in), d + "/out.fli", false);
    }
}

// From FLI to FLC: everything fits, but the FLI records' reserved words,
// which an FLC reader would take for delays.
TEST(KeepAcrossFormats, FliToFlcKeepsTheSoundAndTheChunks) {
    for (const KeepCase& c : keep_cases()) {
        if (c.flc) continue;
        SCOPED_TRACE(c.name);
        const std::string d = temp_dir();
        const std::string in = write_temp(c.name + ".fli", keep_fixture(c));
        const Result r = tool({"make", in, d + "/out.flc"});
        ASSERT_EQ(r.status, 0) << r.err;
        const bool delays =
            std::any_of(c.delays.begin(), c.delays.end(), [](std::uint16_t v) { return v != 0; });
        EXPECT_EQ(r.err.empty(), !delays) << r.err;
        if (delays) {
            EXPECT_NE(r.err.find("2 FLI records' reserved words at offset 8"), std::string::npos) << r.err;
        }
        std::vector<Item> want = layout(in);
        for (Item& i : want) i.delay = 0;
        EXPECT_EQ(layout(d + "/out.flc"), want);
        if (c.rate != 0) {
            // The same timing; an FLC's also tells of its records' delays.
            const auto timing = [](const std::string& json) {
                return json.substr(0, json.find(",\"delays\":"));
            };
            EXPECT_EQ(timing(json_part(d + "/out.flc", "timing")), timing(json_part(in, "timing")));
            ASSERT_EQ(tool({"sound", in, d + "/in.wav"}).status, 0);
            ASSERT_EQ(tool({"sound", d + "/out.flc", d + "/out.wav"}).status, 0);
            EXPECT_EQ(read_file(d + "/out.wav"), read_file(d + "/in.wav"));
        }
        expect_same_pictures(read_all(in), d + "/out.flc", false);
    }
}

// An FLI record holds the chunks kept only within the player's 65,057
// bytes: a large chunk in an FLC's first record is left out of an FLI, and
// said so; the record stays one the player reads.
TEST(KeepAcrossFormats, ChunksPastThePlayersRecordSizeAreLeftOut) {
    const std::string d = temp_dir();
    const fliw::Image im = flc_scene(320, 200, 0, 1, false);
    const Bytes big(60000, 0x5A);
    const Bytes file =
        fliw::flc_file({}, {},
                       {fliw::frame({fliw::chunk(COLOR_256, fliw::color_full(im.palette)),
                                     fliw::chunk(FLI_BRUN, fliw::brun_payload(im.pixels, 320, 200)),
                                     fliw::chunk(0x1234, big)}),
                        fliw::frame({})});
    const std::string in = write_temp("big.flc", file);
    const Result flc = tool({"make", in, d + "/big.flc"});
    ASSERT_EQ(flc.status, 0) << flc.err;
    EXPECT_EQ(flc.err, "");
    ASSERT_EQ(layout(d + "/big.flc").size(), 2U);
    EXPECT_EQ(layout(d + "/big.flc")[0].kept.size(), 1U);
    const Result fli = tool({"make", in, d + "/big.fli"});
    ASSERT_EQ(fli.status, 0) << fli.err;
    EXPECT_NE(fli.err.find("1 chunk that no reader draws, past what an FLI record of the player holds"),
              std::string::npos)
        << fli.err;
    const std::vector<Item> got = layout(d + "/big.fli");
    ASSERT_EQ(got.size(), 2U);
    EXPECT_TRUE(got[0].kept.empty());
    const Result check = tool({"check", d + "/big.fli"});
    EXPECT_EQ(check.status, 0) << check.out;
}

// An FLI chunk whose size field has bits above the 16 the player reads is
// not kept: in an FLC, or to FFmpeg, it would reach past its record.
TEST(KeepAcrossFormats, AnFliChunkSizeAboveSixteenBitsIsNotKept) {
    const std::string d = temp_dir();
    const fliw::Picture p = picture(0, 0);
    fliw::HeaderFields h;
    h.frames = 1;
    const Bytes file =
        fliw::file(h, {fliw::frame({fliw::chunk(FLI_COLOR, fliw::color_full(p.palette)),
                                    fliw::chunk(FLI_BRUN, fliw::brun_payload(p.pixels)),
                                    fliw::chunk_sized(0x1234, samples_of(14, 3), 0x10000U + 20),
                                    fliw::chunk(0x1235, samples_of(14, 4))}),
                       fliw::frame({})});
    const std::string in = write_temp("high.fli", file);
    for (const char* out : {"/high.flc", "/high.fli"}) {
        SCOPED_TRACE(out);
        const Result r = tool({"make", in, d + out});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<Item> got = layout(d + out);
        ASSERT_EQ(got.size(), 2U);
        ASSERT_EQ(got[0].kept.size(), 1U);
        EXPECT_EQ(get_u16(got[0].kept[0].data() + 4), 0x1235);
        EXPECT_EQ(json_part(d + out, "warnings"), "[]");
    }
}

}  // namespace
}  // namespace tw::tooltest
