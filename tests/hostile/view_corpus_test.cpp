// The viewer's reading path (fuzz/view_path.h, the path fuzz_view runs) on
// every file of the fuzz corpus (fuzz/corpus/file), on the malformed samples
// (TARNWICK_SAMPLES/malformed) and on long files of the project's writer,
// whole and damaged, in this process: under the sanitizer build every
// out-of-bounds access is reported here. Nothing may crash, and every picture
// the viewer shows before the damage, gone to in any order, stepped back to,
// played forward to or reached by the controls, must be what a straight
// reading (a Scan from the start) shows at that picture, colours included.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fli/format.h"
#include "fli/writer.h"
#include "tool/flc_fixtures.h"
#include "view_path.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using fliw::Bytes;
using fliw::chunk;
using fliw::frame;

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Every picture gone to, and back from the next one.
fuzz::ViewRun run_all(const std::string& path) {
    fuzz::ViewPathOptions o;
    o.seed = static_cast<std::uint32_t>(std::hash<std::string>{}(fs::path(path).filename().string()));
    o.max_gos = 0;
    o.actions = 40;
    return fuzz::run_view_path(path, o);
}

struct Scratch {
    fs::path dir;
    Scratch() : dir(fs::temp_directory_path() / ("tarnwick-view-corpus-" + std::to_string(::getpid()))) {
        fs::create_directories(dir);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

// Runs the path on each file; gives how many the viewer opened.
int run_files(const std::vector<fs::path>& files, const fs::path& base) {
    int opened = 0;
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        const fuzz::ViewRun r = run_all(file.string());
        EXPECT_EQ(r.fault, "");
        if (r.opened) ++opened;
        std::printf("  %-48s %s\n", fs::relative(file, base).c_str(),
                    !r.opened
                        ? "refused"
                        : (std::to_string(r.count) + " pictures, " + std::to_string(r.checked) + " checked" +
                           (r.damaged_at != 0 ? ", damaged at " + std::to_string(r.damaged_at) : ""))
                              .c_str());
    }
    return opened;
}

TEST(ViewerCorpus, FuzzCorpusFiles) {
    const fs::path dir = fs::path(TARNWICK_SOURCE_DIR) / "fuzz" / "corpus" / "file";
    const auto files = files_in(dir);
    ASSERT_FALSE(files.empty()) << dir;
    // Most seeds are animations the viewer opens; a few are refused on purpose.
    EXPECT_GE(run_files(files, dir), static_cast<int>(files.size()) / 2);
}

TEST(ViewerCorpus, MalformedSamples) {
    const fs::path dir = fs::path(TARNWICK_SAMPLES) / "malformed";
    const auto files = files_in(dir);
    if (files.empty()) GTEST_SKIP() << "no malformed corpus at " << dir.string() << " (set TARNWICK_SAMPLES)";
    run_files(files, dir);
}

// ---- Long files of the writer --------------------------------------------

// An FLI picture k: a checkerboard whose colours 32..63 cycle, and a box
// that moves over it.
fliw::Picture fli_scene(int k) {
    fliw::Picture p;
    for (int i = 0; i < 256; ++i) {
        const int j = i >= 32 && i < 64 ? 32 + (i - 32 + k) % 32 : i;
        p.palette[3 * i] = static_cast<std::uint8_t>(j % 64);
        p.palette[3 * i + 1] = static_cast<std::uint8_t>((j * 5) % 64);
        p.palette[3 * i + 2] = static_cast<std::uint8_t>((j / 4) % 64);
    }
    for (int y = 0; y < fliw::HEIGHT; ++y) {
        for (int x = 0; x < fliw::WIDTH; ++x)
            p.pixels[static_cast<std::size_t>(y) * fliw::WIDTH + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(32 + ((x / 10 + y / 10) % 32));
    }
    const int bx = (k * 3) % (fliw::WIDTH - 24);
    const int by = (k * 7) % (fliw::HEIGHT - 24);
    for (int y = by; y < by + 24; ++y) {
        for (int x = bx; x < bx + 24; ++x)
            p.pixels[static_cast<std::size_t>(y) * fliw::WIDTH + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(200 + (k + x) % 8);
    }
    return p;
}

Bytes padded(std::uint16_t type, Bytes payload) {
    if (payload.size() % 2 != 0) payload.push_back(0);
    return chunk(type, payload);
}

// An FLI file of n pictures of fli_scene: a byte run first, line deltas after
// it (no key point), the ring frame (to picture `ring`'s scene: 0, the first,
// as writers make it).
std::vector<Bytes> fli_records(int n, int ring = 0) {
    std::vector<Bytes> records;
    fliw::Picture before = fli_scene(0);
    records.push_back(frame({padded(FLI_COLOR, fliw::color_full(before.palette)),
                             padded(FLI_BRUN, fliw::brun_payload(before.pixels))}));
    const auto delta = [](const fliw::Picture& a, const fliw::Picture& b) {
        std::vector<Bytes> chunks;
        const Bytes colors = fliw::color_delta(a.palette, b.palette);
        if (!colors.empty()) chunks.push_back(padded(FLI_COLOR, colors));
        const Bytes lc = fliw::lc_payload(a.pixels, b.pixels);
        if (!lc.empty()) chunks.push_back(padded(FLI_LC, lc));
        return frame(chunks);
    };
    for (int k = 1; k < n; ++k) {
        fliw::Picture after = fli_scene(k);
        records.push_back(delta(before, after));
        before = std::move(after);
    }
    records.push_back(delta(before, fli_scene(ring)));
    return records;
}

Bytes fli_file(const std::vector<Bytes>& records, int frames) {
    fliw::HeaderFields h;
    h.frames = static_cast<std::int16_t>(frames);
    return fliw::file(h, records);
}

// A small 8-bit FLC of n pictures of flc_scene, a byte run every `every`
// records (key points), deltas between.
Bytes flc_keys(int n, int every) {
    std::vector<Bytes> records;
    fliw::Image before = tooltest::flc_scene(48, 20, 1, 0, false);
    records.push_back(frame({padded(COLOR_256, fliw::color_full(before.palette)),
                             padded(FLI_BRUN, fliw::brun_payload(before.pixels, 48, 20))}));
    for (int k = 1; k <= n; ++k) {
        fliw::Image after = tooltest::flc_scene(48, 20, 1, k % n, false);
        std::vector<Bytes> chunks;
        const Bytes colors = fliw::color_delta(before.palette, after.palette);
        if (!colors.empty()) chunks.push_back(padded(COLOR_256, colors));
        if (k % every == 0 && k < n) {
            chunks.push_back(padded(FLI_BRUN, fliw::brun_payload(after.pixels, 48, 20)));
        } else {
            const Bytes d = fliw::delta_flc_payload(before.pixels, after.pixels, 48, 20);
            if (!d.empty()) chunks.push_back(padded(DELTA_FLC, d));
        }
        records.push_back(frame(chunks));
        before = std::move(after);
    }
    fliw::FlcHeaderFields h;
    h.width = 48;
    h.height = 20;
    return fliw::flc_file(h, {}, records);
}

// An 8-bit FLC of n pictures: a steady background and a small box moving
// along its top rows, deltas alone; its ring frame clears the picture
// (FLI_BLACK) and draws picture 1 (the top rows alone, black below) from
// black. After a seek near the end the reading goes on from a snapshot, and
// its clear must clear every row the snapshot holds, not only those the
// records after it wrote.
Bytes flc_black_ring(int n) {
    constexpr int W = 48, H = 20;
    const auto scene = [](int k) {
        fliw::Image im = fliw::blank_image(W, H);
        for (int i = 0; i < 256; ++i) {
            im.palette[3 * i] = static_cast<std::uint8_t>(i);
            im.palette[3 * i + 1] = static_cast<std::uint8_t>(255 - i);
            im.palette[3 * i + 2] = static_cast<std::uint8_t>(i * 7);
        }
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x)
                im.pixels[static_cast<std::size_t>(y) * W + static_cast<std::size_t>(x)] =
                    k == 0 && y >= 4 ? 0 : static_cast<std::uint8_t>(1 + (x + 3 * y) % 50);
        }
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x)
                im.pixels[static_cast<std::size_t>(y) * W + static_cast<std::size_t>((k + x) % W)] = 99;
        }
        return im;
    };
    std::vector<Bytes> records;
    const fliw::Image first = scene(0);
    fliw::Image before = first;
    records.push_back(frame({padded(COLOR_256, fliw::color_full(before.palette)),
                             padded(FLI_BRUN, fliw::brun_payload(before.pixels, W, H))}));
    for (int k = 1; k < n; ++k) {
        fliw::Image after = scene(k);
        const Bytes d = fliw::delta_flc_payload(before.pixels, after.pixels, W, H);
        records.push_back(frame(d.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{padded(DELTA_FLC, d)}));
        before = std::move(after);
    }
    const Bytes black(first.pixels.size(), 0);
    records.push_back(
        frame({chunk(FLI_BLACK, {}), padded(DELTA_FLC, fliw::delta_flc_payload(black, first.pixels, W, H))}));
    fliw::FlcHeaderFields h;
    h.width = W;
    h.height = H;
    return fliw::flc_file(h, {}, records);
}

struct LongFile {
    std::string name;
    Bytes bytes;
    std::int32_t damaged_at = 0;  // the picture the viewer must find damaged (0: none)
};

std::vector<LongFile> long_files() {
    std::vector<LongFile> out;
    // 1,300 pictures: past VIEW_SNAPSHOTS_MAX snapshots at the first
    // spacing, so the index is thinned.
    out.push_back({"fli 1,300 pictures", fli_file(fli_records(1300), 1300), 0});
    {
        // Record 700's magic broken: pictures 1..699 play.
        std::vector<Bytes> records = fli_records(900);
        records[699][4] = 0x34;
        records[699][5] = 0x12;
        out.push_back({"fli record 700 damaged", fli_file(records, 900), 700});
    }
    {
        // Cut inside record 400.
        std::vector<Bytes> records = fli_records(500);
        Bytes whole = fli_file(records, 500);
        std::size_t at = FLI_HEADER_SIZE;
        for (int i = 0; i < 399; ++i) at += records[static_cast<std::size_t>(i)].size();
        whole.resize(at + records[399].size() / 2);
        out.push_back({"fli cut inside record 400", whole, 400});
    }
    {
        // No ring frame: forward after the last picture starts again.
        std::vector<Bytes> records = fli_records(120);
        records.pop_back();
        out.push_back({"fli without a ring frame", fli_file(records, 120), 0});
    }
    // A ring frame that does not give picture 1 back: pass 2 starts from
    // what it drew.
    out.push_back({"fli ring frame to another picture", fli_file(fli_records(150, 77), 150), 0});
    // 2,200 pictures, a byte run every other record: past VIEW_KEYS_MAX key
    // points, so they are thinned too.
    out.push_back({"flc 2,200 pictures, byte runs", flc_keys(2200, 2), 0});
    out.push_back({"flc 700 pictures, byte runs now and then", flc_keys(700, 37), 0});
    out.push_back({"flc ring frame that clears first", flc_black_ring(100), 0});
    {
        Bytes cut = flc_keys(900, 50);
        cut.resize(cut.size() * 2 / 3);
        out.push_back({"flc cut two thirds in", cut, -1});
    }
    {
        // Sound blocks before each record.
        const Bytes animation = fli_file(fli_records(60), 60);
        std::vector<Bytes> blocks;
        blocks.reserve(61);
        for (int i = 0; i < 61; ++i)
            blocks.push_back(fliw::sound_block(11025, Bytes(735, static_cast<std::uint8_t>(i))));
        out.push_back({"fli with sound blocks", fliw::with_sound(animation, blocks), 0});
    }
    {
        std::vector<std::vector<fliw::Image>> directions;
        for (int d = 0; d < 3; ++d) {
            std::vector<fliw::Image> pictures;
            pictures.reserve(12);
            for (int k = 0; k < 12; ++k) pictures.push_back(tooltest::flc_scene(40, 30, d, k, false));
            directions.push_back(pictures);
        }
        out.push_back(
            {"unit animation of 3 directions", fliw::unit_animation(directions, fliw::UnitOptions{}), 0});
    }
    {
        std::vector<fliw::DeepImage> pictures;
        for (int k = 0; k < 300; ++k) {
            fliw::DeepImage im = fliw::blank_deep_image(40, 24, 16);
            for (std::size_t i = 0; i < im.pixels.size(); i += 2) {
                const std::size_t px = i / 2;
                const bool box = static_cast<int>(px % 40) / 8 == k % 5;
                im.pixels[i] = static_cast<std::uint8_t>(box ? k : px);
                im.pixels[i + 1] = static_cast<std::uint8_t>(box ? 0xF8 : px >> 3);
            }
            pictures.push_back(im);
        }
        out.push_back({"deep 16-bit 300 pictures", fliw::deep_animation(pictures, fliw::DeepOptions{}), 0});
    }
    for (const tooltest::FlcFixture& f : tooltest::flc_fixtures())
        out.push_back({"fixture " + f.name, f.file, -1});
    return out;
}

TEST(ViewerCorpus, LongWriterFiles) {
    Scratch scratch;
    for (const LongFile& f : long_files()) {
        SCOPED_TRACE(f.name);
        std::string name;
        for (const char c : f.name) name += (c == ' ' || c == '/' || c == ',') ? '-' : c;
        const fs::path path = scratch.dir / (name + ".flic");
        ASSERT_TRUE(fliw::write_file(path.string(), f.bytes));
        const fuzz::ViewRun r = run_all(path.string());
        EXPECT_EQ(r.fault, "");
        EXPECT_TRUE(r.opened);
        if (f.damaged_at >= 0) {
            EXPECT_EQ(r.damaged_at, f.damaged_at);
        }
        // Every picture before the damage was compared.
        EXPECT_EQ(r.checked, r.damaged_at != 0 ? std::min(r.count, r.damaged_at - 1) : r.count);
        std::printf("  %-48s %d pictures, %zu gos%s\n", f.name.c_str(), r.count, r.gos,
                    r.damaged_at != 0 ? (", damaged at " + std::to_string(r.damaged_at)).c_str() : "");
    }
}

}  // namespace
}  // namespace tw
