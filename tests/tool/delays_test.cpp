// FLC files whose frame records set their own delays (the word at offset 8,
// milliseconds, 0 for the header's speed): the tool follows them where they
// are plausibly a pace, says which timing it took and why, and gif, make and
// info take the same choice, which --delays and --no-delays override. FFmpeg
// is the reference for the pictures only: it ignores the records' delays and
// times every picture by the header's speed, so its timing is not compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "flc_fixtures.h"
#include "fli/format.h"
#include "shared/scan.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;

constexpr std::uint32_t HEADER_MS = 100;

struct DelayCase {
    std::string name;
    std::vector<std::uint16_t> fields;  // each picture's record's delay field
    bool followed = false;              // by default
    std::string reason;                 // the reason's JSON name by default
    std::string says;                   // a piece of info's "timing:" line ("" for no line)
    bool sound = false;                 // sound blocks before the records time the file
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

const std::vector<DelayCase>& delay_cases() {
    static const std::vector<DelayCase> cases = {
        {"varying",
         {40, 250, 40, 120, 60},
         true,
         "differ",
         "per-record delays followed (they differ from record to record): 5 of 5 records set one, 40 to "
         "250 ms; the pictures last 40.000 to 250.000 ms, 0.510 s in all"},
        {"constant_large",
         {80, 80, 80, 80, 80},
         true,
         "pace",
         "per-record delays followed (every record that sets one sets 80 ms, at least the 10 ms of a pace): "
         "5 "
         "of 5 records set 80 ms; 80.000 ms a picture, 0.400 s in all"},
        // A game's unit animations hold 1 in every record; their header's
        // speed is their pace.
        {"constant_marker",
         {1, 1, 1, 1, 1},
         false,
         "marker",
         "per-record delays not followed (every record that sets one sets 1 ms, below the 10 ms of a pace: a "
         "writer's marker; --delays follows them): 5 of 5 records set 1 ms; 100.000 ms a picture, 0.500 s in "
         "all"},
        {"marker_and_zeros", {1, 0, 1, 0, 1}, false, "marker", "3 of 5 records set 1 ms"},
        {"none", {}, false, "none_set", ""},
        // One record alone sets a pace: the others take the header's.
        {"one_set",
         {0, 0, 30, 0, 0},
         true,
         "pace",
         "1 of 5 records set 30 ms, the others take the file's pace (100.000 ms); the pictures last 30.000 "
         "to 100.000 ms, 0.430 s in all"},
        {"hostile_mix",
         {0, 65535, 0, 5, 0},
         true,
         "differ",
         "2 of 5 records set one, 5 to 65535 ms, the others take the file's pace (100.000 ms); the pictures "
         "last 5.000 to 65535.000 ms, 65.840 s in all"},
        {"hostile_largest",
         {65535, 65535, 65535, 65535, 65535},
         true,
         "pace",
         "5 of 5 records set 65535 ms; 65535.000 ms a picture, 327.675 s in all"},
        // A file timed by its sound blocks keeps that pace unless asked.
        {"sound_times_it",
         {40, 250, 40, 120, 60},
         false,
         "own_pace",
         "per-record delays not followed (the sound blocks time the pictures; --delays follows them)",
         true},
    };
    return cases;
}

constexpr int W = 64;
constexpr int H = 40;

std::vector<fliw::Image> scenes(int width, int height) {
    std::vector<fliw::Image> images;
    for (int i = 0; i < 5; ++i) images.push_back(flc_scene(width, height, 0, i, false));
    return images;
}

// The samples of a sound block that lasts 50 ms at 22,050 Hz.
Bytes block() { return Bytes(1102, 0x80); }

Bytes case_file(const DelayCase& c, int width = W, int height = H) {
    fliw::FlcOptions o;
    o.speed_ms = HEADER_MS;
    o.delays = c.fields;
    const Bytes plain = fliw::flc_animation(scenes(width, height), o);
    if (!c.sound) return plain;
    std::vector<Bytes> blocks(6, fliw::sound_block(22050, block()));
    return fliw::with_sound(plain, blocks);
}

// Each picture's duration in milliseconds as the case means it, by default,
// with --delays or with --no-delays.
std::vector<double> durations(const DelayCase& c, const std::string& choice) {
    const bool follow = choice == "--delays" || (choice.empty() && c.followed);
    const double pace = c.sound ? 1102.0 * 1000 / 22050 : HEADER_MS;
    std::vector<double> ms;
    for (std::size_t i = 0; i < 5; ++i) {
        const std::uint16_t v = i < c.fields.size() ? c.fields[i] : 0;
        ms.push_back(follow && v != 0 ? v : pace);
    }
    return ms;
}

// The GIF delays of those durations: each picture starts at the hundredth
// nearest to its start.
std::vector<int> gif_delays(const std::vector<double>& ms) {
    std::vector<int> out;
    double at = 0;
    long long before = 0;
    for (const double d : ms) {
        at += d;
        const auto cs = static_cast<long long>(at / 10 + 0.5);
        out.push_back(static_cast<int>(cs - before));
        before = cs;
    }
    return out;
}

class Delays : public ::testing::TestWithParam<DelayCase> {};

TEST_P(Delays, InfoAndCheckSayWhichTimingWasTakenAndWhy) {
    const DelayCase& c = GetParam();
    const std::string file = write_temp("d.flc", case_file(c));
    const Result info = tool({"info", file});
    ASSERT_EQ(info.status, 0) << info.err;
    if (c.says.empty()) {
        EXPECT_EQ(info.out.find("timing:"), std::string::npos) << info.out;
    } else {
        EXPECT_NE(info.out.find("\n  timing:    per-record delays "), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(c.says), std::string::npos) << info.out;
    }
    const Result json = tool({"info", "--json", file});
    ASSERT_EQ(json.status, 0);
    const std::string from = c.followed ? "records" : c.sound ? "sound" : "header";
    EXPECT_NE(json.out.find("\"timing\":{\"from\":\"" + from + "\""), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(std::string("\"delays\":{\"followed\":") + (c.followed ? "true" : "false") +
                            ",\"reason\":\"" + c.reason + "\",\"records\":5"),
              std::string::npos)
        << json.out;
    const std::vector<double> ms = durations(c, "");
    char total[64];
    std::snprintf(total, sizeof total, "\"seconds\":%.6f}}",
                  std::accumulate(ms.begin(), ms.end(), 0.0) / 1000);
    EXPECT_NE(json.out.find(total), std::string::npos) << json.out;

    const Result check = tool({"check", file});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out.find("per-record delays") != std::string::npos, !c.says.empty()) << check.out;
    if (!c.says.empty()) {
        EXPECT_NE(check.out.find(c.says), std::string::npos) << check.out;
    }
}

// The choice made by hand: --delays follows every value that is not 0,
// --no-delays none, and info says which was asked.
TEST_P(Delays, TheOptionsDecide) {
    const DelayCase& c = GetParam();
    const std::string file = write_temp("d.flc", case_file(c));
    const Result on = tool({"info", "--json", "--delays", file});
    ASSERT_EQ(on.status, 0) << on.err;
    EXPECT_NE(on.out.find("\"delays\":{\"followed\":true,\"reason\":\"asked\""), std::string::npos) << on.out;
    const Result off = tool({"info", "--no-delays", file});
    ASSERT_EQ(off.status, 0) << off.err;
    EXPECT_NE(off.out.find("timing:    per-record delays not followed (--no-delays)"), std::string::npos)
        << off.out;
    const Result both = tool({"info", "--delays", "--no-delays", file});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("give --delays or --no-delays, not both"), std::string::npos) << both.err;
}

// GIF delays are each picture's duration as chosen, the rounding carried on.
TEST_P(Delays, GifDelaysFollowTheChoice) {
    const DelayCase& c = GetParam();
    const std::string file = write_temp("d.flc", case_file(c));
    for (const std::string choice : {"", "--delays", "--no-delays"}) {
        const std::string gif = temp_dir() + "/d.gif";
        std::vector<std::string> args = {"gif", "-q", "-f"};
        if (!choice.empty()) args.push_back(choice);
        args.push_back(file);
        args.push_back(gif);
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << choice << r.err;
        EXPECT_EQ(play_gif(gif).delays, gif_delays(durations(c, choice))) << "choice '" << choice << "'";
    }
}

// An FLC made from the file plays as the file does: its own delay fields
// where they differ, the header's speed where there is one duration; the
// pictures are the file's.
TEST_P(Delays, MakeKeepsTheTimingInAnFlc) {
    const DelayCase& c = GetParam();
    const std::string file = write_temp("d.flc", case_file(c));
    for (const std::string choice : {"", "--no-delays", "--delays"}) {
        const std::string out = temp_dir() + "/made.flc";
        std::vector<std::string> args = {"make", "-q", "-f"};
        if (!choice.empty()) args.push_back(choice);
        args.push_back(file);
        args.push_back(out);
        const Result r = tool(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string gif = temp_dir() + "/made.gif";
        ASSERT_EQ(tool({"gif", "-q", "-f", out, gif}).status, 0);
        // Read back as the tool reads any file, without being told. (The
        // timing of a file with sound is the sound's, whatever make writes.)
        if (!c.sound) {
            EXPECT_EQ(play_gif(gif).delays, gif_delays(durations(c, choice))) << "choice '" << choice << "'";
        }
        const Result a = tool({"raw", file});
        const Result b = tool({"raw", out});
        EXPECT_TRUE(a.out == b.out) << "the pictures differ, choice '" << choice << "'";
    }
}

// An FLI made from the file places each picture at the tick nearest to its
// start: records that change nothing hold a picture shown longer.
TEST_P(Delays, MakePlacesPicturesAtTheNearestTickInAnFli) {
    const DelayCase& c = GetParam();
    if (c.name == "hostile_mix") GTEST_SKIP() << "a minute of records of one tick";
    // Not timed by its records, a file has one speed, a record a picture.
    if (c.sound) GTEST_SKIP() << "timed by its sound: the nearest speed in ticks";
    const std::string file = write_temp("d.flc", case_file(c, 320, 200));
    const std::string out = temp_dir() + "/made.fli";
    const Result r = tool({"make", "-q", "-f", file, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const Result json = tool({"info", "--json", out});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::size_t at = json.out.find("\"speed_ticks\":");
    ASSERT_NE(at, std::string::npos) << json.out;
    const int speed = std::stoi(json.out.substr(at + 14));
    const double record_ms = speed * 16962.0 * 1000 / 1193182;
    // The pictures in order, each as the records that show it.
    const Result raw = tool({"raw", out});
    ASSERT_EQ(raw.status, 0) << raw.err;
    const std::size_t size = std::size_t{320} * 200 * 3;
    std::vector<std::size_t> starts;
    for (std::size_t k = 0; (k + 1) * size <= raw.out.size(); ++k) {
        if (k == 0 || raw.out.compare(k * size, size, raw.out, (k - 1) * size, size) != 0)
            starts.push_back(k);
    }
    const std::size_t records = raw.out.size() / size;
    ASSERT_EQ(starts.size(), 5U) << records << " records";
    const std::vector<double> ms = durations(c, "");
    double begin = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_LE(std::abs(static_cast<double>(starts[i]) * record_ms - begin), record_ms / 2 + 1e-6)
            << "picture " << i + 1 << " starts at record " << starts[i] + 1;
        begin += ms[i];
    }
    EXPECT_LE(std::abs(static_cast<double>(records) * record_ms - begin), record_ms / 2 + 1e-6);
}

// FFmpeg shows the same pictures (it ignores the delays: every picture at
// the header's speed), of the file and of the FLC that make wrote from it.
TEST_P(Delays, FfmpegShowsTheSamePictures) {
    const DelayCase& c = GetParam();
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed: cross-check skipped";
    const std::string file = write_temp("d.flc", case_file(c));
    const std::string made = temp_dir() + "/made.flc";
    ASSERT_EQ(tool({"make", "-q", "-f", file, made}).status, 0);
    const Result ours = tool({"raw", file});
    ASSERT_EQ(ours.status, 0) << ours.err;
    for (const std::string& path : {file, made}) {
        const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-map", "0:v", "-fps_mode",
                               "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
        ASSERT_EQ(ff.status, 0) << ff.err;
        // FFmpeg shows the ring frame as one more picture, left out here.
        ASSERT_GE(ff.out.size(), ours.out.size()) << path;
        EXPECT_TRUE(ff.out.compare(0, ours.out.size(), ours.out) == 0) << path;
    }
}

// FFmpeg and Pillow time every picture by the header's speed, whatever the
// records' delays say (so their timing of these files is wrong); this keeps
// that note true.
TEST(DelaysReference, FfmpegAndPillowIgnoreTheRecordsDelays) {
    const std::string file = write_temp("v.flc", case_file(delay_cases().front()));
    if (have_program("ffprobe")) {
        const Result ff =
            run({"ffprobe", "-v", "error", "-show_entries", "packet=duration_time", "-of", "csv=p=0", file});
        ASSERT_EQ(ff.status, 0) << ff.err;
        EXPECT_EQ(ff.out.substr(0, 45), "0.100000\n0.100000\n0.100000\n0.100000\n0.100000\n") << ff.out;
    }
    if (have_pillow()) {
        const Result py = run({"/usr/bin/python3", "-c",
                               "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\nd = []\n"
                               "try:\n    while True:\n        d.append(im.info['duration'])\n"
                               "        im.seek(im.tell() + 1)\nexcept EOFError:\n    pass\nprint(d)",
                               file});
        ASSERT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(py.out, "[100, 100, 100, 100, 100]\n");
    }
}

std::string case_name(const ::testing::TestParamInfo<DelayCase>& info) { return info.param.name; }

// ---- the choice in the shared library ----

struct ReasonCase {
    std::string name;
    DelayChoice choice;
    bool flc;
    bool own_pace;
    std::vector<std::uint16_t> fields;
    DelayReason reason;
};

void PrintTo(const ReasonCase& c, std::ostream* os) { *os << c.name; }

class DelayReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(DelayReasons, OnePlaceChooses) {
    const ReasonCase& c = GetParam();
    const DelayReason r = delay_reason(c.choice, c.flc, c.own_pace, c.fields);
    EXPECT_EQ(delay_reason_name(r), std::string(delay_reason_name(c.reason)));
    EXPECT_EQ(delays_followed(r), c.reason == DelayReason::differ || c.reason == DelayReason::pace ||
                                      c.reason == DelayReason::asked);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DelayReasons,
    ::testing::Values(
        ReasonCase{"fli", DelayChoice::follow, false, false, {}, DelayReason::no_field},
        ReasonCase{"empty", DelayChoice::automatic, true, false, {}, DelayReason::none_set},
        ReasonCase{"zeros", DelayChoice::automatic, true, false, {0, 0, 0}, DelayReason::none_set},
        ReasonCase{"differ", DelayChoice::automatic, true, false, {30, 31}, DelayReason::differ},
        // Small values that differ are a pace all the same.
        ReasonCase{"differ_small", DelayChoice::automatic, true, false, {1, 2, 1}, DelayReason::differ},
        ReasonCase{
            "differ_past_zeros", DelayChoice::automatic, true, false, {0, 7, 0, 0, 9}, DelayReason::differ},
        ReasonCase{"threshold", DelayChoice::automatic, true, false, {10, 10}, DelayReason::pace},
        ReasonCase{"below_threshold", DelayChoice::automatic, true, false, {9, 9, 0}, DelayReason::marker},
        ReasonCase{"marker", DelayChoice::automatic, true, false, {1, 1, 1}, DelayReason::marker},
        ReasonCase{"own_pace", DelayChoice::automatic, true, true, {40, 80}, DelayReason::own_pace},
        ReasonCase{"own_pace_none", DelayChoice::automatic, true, true, {0}, DelayReason::none_set},
        ReasonCase{"asked", DelayChoice::follow, true, true, {1, 1}, DelayReason::asked},
        ReasonCase{"declined", DelayChoice::ignore, true, false, {40, 80}, DelayReason::declined}),
    [](const ::testing::TestParamInfo<ReasonCase>& info) { return info.param.name; });

// The fields an export reads ahead at open, before its first picture, are
// those a whole reading finds: of a plain file, one with a prefix record,
// one with sound blocks, and one cut short in its fourth record.
TEST(DelaysAhead, TheFieldsReadAheadAreThoseOfTheRecords) {
    const DelayCase varying = delay_cases().front();
    fliw::FlcOptions o;
    o.speed_ms = HEADER_MS;
    o.delays = varying.fields;
    o.prefix = true;
    Bytes cut = case_file(varying);
    cut.resize(cut.size() - 3000);
    DelayCase sound = varying;
    sound.sound = true;
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"plain", case_file(varying)},
        {"prefix", fliw::flc_animation(scenes(W, H), o)},
        {"sound", case_file(sound)},
        {"cut", cut},
    };
    for (const auto& [name, bytes] : files) {
        const std::string path = write_temp(name + ".flc", bytes);
        Scan whole;
        ASSERT_TRUE(scan_open(whole, path)) << name;
        scan_all(whole);
        Scan ahead;
        ahead.timed_export = true;
        ahead.delay_choice = name == "sound" ? DelayChoice::follow : DelayChoice::automatic;
        ASSERT_TRUE(scan_open(ahead, path)) << name;
        EXPECT_TRUE(ahead.delays.read_ahead) << name;
        EXPECT_EQ(ahead.delays.fields, whole.delays.fields) << name;
        EXPECT_EQ(ahead.delays.followed, name != "sound" || ahead.delay_choice == DelayChoice::follow)
            << name;
        // Picture 2's own duration is known before its record is read.
        ASSERT_EQ(scan_next(ahead), Step::picture) << name;
        const Period p = picture_period(ahead, 2);
        EXPECT_EQ(p.num * 1000 / p.den, 250) << name;
        // The reading ahead left the scan where it was: its pictures are the
        // whole reading's.
        scan_all(ahead);
        EXPECT_EQ(ahead.records, whole.records) << name;
        EXPECT_EQ(ahead.status, whole.status) << name;
        EXPECT_EQ(ahead.damage.problem, whole.damage.problem) << name;
    }
}

// A file cut short: the pictures before the damage go into the GIF with
// their own delays, and the damage is told.
TEST(DelaysAhead, ADamagedFileKeepsTheDelaysBeforeTheDamage) {
    Bytes cut = case_file(delay_cases().front());
    cut.resize(cut.size() - 3000);
    const std::string file = write_temp("cut.flc", cut);
    const std::string gif = temp_dir() + "/cut.gif";
    const Result r = tool({"gif", "-q", file, gif});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("damaged: "), std::string::npos) << r.err;
    const std::vector<int> delays = play_gif(gif).delays;
    ASSERT_GE(delays.size(), 2U);
    EXPECT_EQ(delays[0], 4);
    EXPECT_EQ(delays[1], 25);
}

// Without records' delays, make takes the pace the tool times a file by:
// the sound's, or the fixed 5 ticks of 1/70 s of a game's 12-byte header
// (which has no speed field), not the header's speed.
TEST(DelaysMake, TakesTheFilesOwnPace) {
    const std::vector<fliw::Image> p = scenes(W, H);
    std::vector<Bytes> records;
    records.push_back(fliw::frame({fliw::chunk(COLOR_256, fliw::color_full(Bytes(768, 20))),
                                   fliw::chunk(FLI_BRUN, fliw::brun_payload(p[0].pixels, W, H))}));
    records.push_back(
        fliw::frame({fliw::chunk(DELTA_FLC, fliw::delta_flc_payload(p[0].pixels, p[1].pixels, W, H))}));
    records.push_back(
        fliw::frame({fliw::chunk(DELTA_FLC, fliw::delta_flc_payload(p[1].pixels, p[0].pixels, W, H))}));
    const std::string short_header = write_temp("s.flc", fliw::short_header_file(W, H, records));
    const std::string made = temp_dir() + "/made.flc";
    const Result r = tool({"make", "-q", short_header, made});
    ASSERT_EQ(r.status, 0) << r.err;
    // 1000 * 5 / 70 ms, the nearest.
    EXPECT_NE(tool({"info", made}).out.find("speed:     71 ms a picture"), std::string::npos);

    DelayCase sound{"sound", {}, false, "none_set", "", true};
    const std::string with_sound = write_temp("w.flc", case_file(sound, 320, 200));
    const std::string fli = temp_dir() + "/made.fli";
    ASSERT_EQ(tool({"make", "-q", with_sound, fli}).status, 0);
    // 1,102 samples at 22,050 Hz are 49.98 ms, 3.52 ticks.
    EXPECT_NE(tool({"info", fli}).out.find("speed:     4 ticks"), std::string::npos)
        << tool({"info", fli}).out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Delays, ::testing::ValuesIn(delay_cases()), case_name);

}  // namespace
}  // namespace tw::tooltest
