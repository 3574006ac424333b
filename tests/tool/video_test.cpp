// video: the animation as .mkv, .mp4 and .webm, read back by FFmpeg (ffmpeg
// and ffprobe) as the reference: the pictures against raw's, the times
// against the animation's, the sound against the file's samples.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <sstream>
#include <thread>

#include "flc_fixtures.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;

bool built_in() {
    const Result r = tool({"video", "a.fli", "b.mkv"});
    return r.err.find("not built in") == std::string::npos;
}

#define NEEDS_VIDEO()                                                         \
    do {                                                                      \
        if (!have_program("ffmpeg") || !have_program("ffprobe"))              \
            GTEST_SKIP() << "ffmpeg and ffprobe are the reference";           \
        if (!built_in()) GTEST_SKIP() << "tarnwick-tool built without video"; \
    } while (false)

Bytes fli_file(int pictures, std::int16_t speed) {
    std::vector<fliw::Picture> p;
    p.reserve(std::size_t(pictures));
    for (int i = 0; i < pictures; ++i) p.push_back(picture(i % 3, i));
    fliw::AnimationOptions o;
    o.speed = speed;
    return fliw::animation(p, o);
}

Bytes flc_file(int width, int height, int pictures, std::uint32_t ms,
               std::vector<std::uint16_t> delays = {}) {
    std::vector<fliw::Image> images;
    images.reserve(std::size_t(pictures));
    for (int i = 0; i < pictures; ++i) images.push_back(flc_scene(width, height, 0, i, false));
    fliw::FlcOptions o;
    o.speed_ms = ms;
    o.delays = std::move(delays);
    return fliw::flc_animation(images, o);
}

// A unit animation of three directions of three pictures.
Bytes unit_file() {
    std::vector<std::vector<fliw::Image>> directions(3);
    for (int d = 0; d < 3; ++d)
        for (int i = 0; i < 3; ++i) directions[std::size_t(d)].push_back(flc_scene(48, 30, d, i, false));
    return fliw::unit_animation(directions, fliw::UnitOptions{});
}

Bytes deep_file(int depth) {
    std::vector<fliw::DeepImage> images;
    for (int n = 0; n < 4; ++n) {
        fliw::DeepImage im = fliw::blank_deep_image(37, 22, depth);
        for (std::size_t i = 0; i < im.pixels.size(); ++i)
            im.pixels[i] = static_cast<std::uint8_t>(i * 31 + static_cast<std::size_t>(n) * 57 + (i >> 5));
        images.push_back(im);
    }
    return fliw::deep_animation(images, fliw::DeepOptions{});
}

// An FLI with a sound block before each record, the ring frame's too: the
// samples of all of them in *samples.
Bytes sound_file(std::uint16_t rate, std::uint32_t block, Bytes* samples) {
    std::vector<Bytes> blocks;
    for (int k = 0; k <= 4; ++k) {
        Bytes s(block);
        for (std::uint32_t i = 0; i < block; ++i) s[i] = static_cast<std::uint8_t>(i * 7 + unsigned(k) * 13);
        samples->insert(samples->end(), s.begin(), s.end());
        blocks.push_back(fliw::sound_block(rate, s));
    }
    return fliw::with_sound(fli_file(4, 20), blocks);
}

// The video's pictures as RGB24 (limited-range BT.709 read as such; the
// chroma repeated over its 2 x 2 pixels, as the blocks have it).
std::string decoded(const std::string& video) {
    return run({"ffmpeg", "-v", "error", "-i", video, "-map", "0:v", "-vf",
                "scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24", "-f", "rawvideo", "-"})
        .out;
}

std::string probe(const std::string& video, const std::string& entries, const std::string& stream = "v") {
    return run({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                "csv=p=0", video})
        .out;
}

std::vector<double> numbers(const std::string& text) {
    std::vector<double> v;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line != "N/A") v.push_back(std::stod(line));
    return v;
}

struct ExactCase {
    std::string name;
    Bytes file;
    std::string extension;
    std::vector<std::string> options;
};
void PrintTo(const ExactCase& c, std::ostream* os) { *os << c.name; }

class VideoExact : public ::testing::TestWithParam<ExactCase> {};

// Every picture decoded equals raw's, byte for byte, and there are as many:
// no ring frame at the end.
TEST_P(VideoExact, EveryPictureIsRawsAndNoneMore) {
    NEEDS_VIDEO();
    const ExactCase& c = GetParam();
    const std::string dir = temp_dir();
    const std::string in = write_temp(c.name + ".flic", c.file);
    const std::string out = dir + "/out" + c.extension;
    std::vector<std::string> args = {"video", "-q"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {in, out});
    const Result r = tool(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string raw = tool({"raw", in}).out;
    ASSERT_FALSE(raw.empty());
    const std::string got = run({"ffmpeg", "-v", "error", "-i", out, "-fps_mode", "passthrough", "-f",
                                 "rawvideo", "-pix_fmt", "rgb24", "-"})
                                .out;
    EXPECT_EQ(got.size(), raw.size());
    EXPECT_TRUE(got == raw) << "the pictures differ from raw's";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, VideoExact,
    ::testing::Values(ExactCase{"fli_mkv", fli_file(5, 5), ".mkv", {}},
                      ExactCase{"flc_odd_width_mkv", flc_file(63, 41, 5, 40), ".mkv", {}},
                      ExactCase{"flc16_mkv", deep_file(16), ".mkv", {}},
                      ExactCase{"flc24_mkv", deep_file(24), ".mkv", {}},
                      ExactCase{"fli_mp4_exact", fli_file(4, 5), ".mp4", {"--exact"}},
                      ExactCase{"flc_odd_mp4_exact", flc_file(63, 41, 4, 40), ".mp4", {"--exact"}},
                      ExactCase{"fli_webm_exact", fli_file(3, 5), ".webm", {"--exact"}}),
    [](const auto& info) { return info.param.name; });

struct TimingCase {
    std::string name;
    Bytes file;
    std::vector<double> seconds;  // each picture's time
    double sound = 0;             // the sound's length, which may go on past the pictures
};

TimingCase timing_case(std::string name, Bytes file, std::vector<double> seconds, double sound = 0) {
    return TimingCase{std::move(name), std::move(file), std::move(seconds), sound};
}

const std::vector<TimingCase>& timing_cases() {
    static const std::vector<TimingCase> cases = [] {
        const double tick = 16962.0 / 1193182.0;
        Bytes samples;
        return std::vector<TimingCase>{
            timing_case("fli_speed_5", fli_file(4, 5), std::vector<double>(4, 5 * tick)),
            timing_case("fli_speed_1", fli_file(5, 1), std::vector<double>(5, tick)),
            timing_case("fli_speed_17", fli_file(3, 17), std::vector<double>(3, 17 * tick)),
            timing_case("flc_40ms", flc_file(64, 40, 4, 40), std::vector<double>(4, 0.040)),
            timing_case("flc_7ms", flc_file(64, 40, 4, 7), std::vector<double>(4, 0.007)),
            timing_case("flc_record_delays", flc_file(64, 40, 4, 100, {40, 80, 120, 60}),
                        {0.04, 0.08, 0.12, 0.06}),
            timing_case("fli_sound_22050", sound_file(22050, 1470, &samples),
                        std::vector<double>(4, 1470 / 22050.0), 5 * 1470 / 22050.0),
        };
    }();
    return cases;
}

class VideoTiming : public ::testing::TestWithParam<std::tuple<int, std::string>> {};

// ffprobe's times of the pictures are the animation's (within the
// container's millisecond where it counts so), the last lasting its time.
TEST_P(VideoTiming, PresentationTimesAreTheAnimations) {
    NEEDS_VIDEO();
    const TimingCase& c = timing_cases()[std::size_t(std::get<0>(GetParam()))];
    const std::string& extension = std::get<1>(GetParam());
    SCOPED_TRACE(c.name + extension);
    const std::string in = write_temp(c.name + ".flic", c.file);
    const std::string out = temp_dir() + "/out" + extension;
    const Result r = tool({"video", "-q", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<double> pts = numbers(probe(out, "packet=pts_time"));
    std::sort(pts.begin(), pts.end());
    ASSERT_EQ(pts.size(), c.seconds.size()) << probe(out, "packet=pts_time");
    const double slack = extension == ".mp4" ? 1e-5 : 0.0006;
    double at = 0;
    for (std::size_t i = 0; i < pts.size(); ++i) {
        EXPECT_NEAR(pts[i], at, slack) << "picture " << i + 1;
        at += c.seconds[i];
    }
    const std::vector<double> duration = numbers(
        run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out}).out);
    ASSERT_EQ(duration.size(), 1U);
    // The sound blocks' samples, the ring frame's block too, may last longer.
    EXPECT_NEAR(duration[0], std::max(at, c.sound), 0.0011);
}

INSTANTIATE_TEST_SUITE_P(Cases, VideoTiming,
                         ::testing::Combine(::testing::Range(0, 7), ::testing::Values(".mkv", ".mp4")),
                         [](const auto& info) {
                             const std::string& e = std::get<1>(info.param);
                             return timing_cases()[std::size_t(std::get<0>(info.param))].name + "_" +
                                    e.substr(1);
                         });

// --loops 2: twice the pictures and the time, the second pass the pictures
// the ring frame leads to (here the same as the first's).
TEST(Video, TwoLoopsGoThroughTheRingFrame) {
    NEEDS_VIDEO();
    const std::string in = write_temp("loops.flc", flc_file(63, 41, 4, 50));
    const std::string out = temp_dir() + "/loops.mkv";
    const Result r = tool({"video", "-q", "--loops", "2", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string raw = tool({"raw", in}).out;
    const std::string got = run({"ffmpeg", "-v", "error", "-i", out, "-fps_mode", "passthrough", "-f",
                                 "rawvideo", "-pix_fmt", "rgb24", "-"})
                                .out;
    EXPECT_TRUE(got == raw + raw) << got.size() << " bytes, not twice " << raw.size();
    std::vector<double> pts = numbers(probe(out, "packet=pts_time"));
    ASSERT_EQ(pts.size(), 8U);
    std::sort(pts.begin(), pts.end());
    for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_NEAR(pts[i], 0.05 * double(i), 0.0006);
    const std::vector<double> duration = numbers(
        run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", out}).out);
    ASSERT_EQ(duration.size(), 1U);
    EXPECT_NEAR(duration[0], 0.4, 0.0011);
}

// A unit animation twice: its directions one after another each time, none
// of their own ring frames shown.
TEST(Video, TwoLoopsOfAUnitAnimationAreItsDirectionsTwice) {
    NEEDS_VIDEO();
    const std::string in = write_temp("unit.flc", unit_file());
    const std::string out = temp_dir() + "/unit.mkv";
    const Result r = tool({"video", "-q", "--loops", "2", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string raw = tool({"raw", in}).out;
    ASSERT_EQ(raw.size(), 9U * 48 * 30 * 3);
    const std::string got = run({"ffmpeg", "-v", "error", "-i", out, "-fps_mode", "passthrough", "-f",
                                 "rawvideo", "-pix_fmt", "rgb24", "-"})
                                .out;
    EXPECT_TRUE(got == raw + raw) << got.size() << " bytes, not twice " << raw.size();
}

// An FLI three times round: its ring frame read back to record 2 each time.
TEST(Video, ThreeLoopsOfAnFliAreItsPicturesThreeTimes) {
    NEEDS_VIDEO();
    const std::string in = write_temp("ring.fli", fli_file(3, 5));
    const std::string out = temp_dir() + "/ring.mkv";
    ASSERT_EQ(tool({"video", "-q", "--loops", "3", in, out}).status, 0);
    const std::string got = run({"ffmpeg", "-v", "error", "-i", out, "-fps_mode", "passthrough", "-f",
                                 "rawvideo", "-pix_fmt", "rgb24", "-"})
                                .out;
    const std::string raw = tool({"raw", in}).out;
    EXPECT_TRUE(got == raw + raw + raw);
}

// The sound's samples decoded from .mkv are the file's, at its rate, and
// the same as 'sound' writes.
TEST(Video, SoundSamplesInMkvAreTheFiles) {
    NEEDS_VIDEO();
    Bytes samples;
    const std::string in = write_temp("sound.fli", sound_file(11025, 735, &samples));
    const std::string out = temp_dir() + "/sound.mkv";
    const Result r = tool({"video", "-q", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(probe(out, "stream=codec_name,sample_rate,channels", "a"), "pcm_u8,11025,1\n");
    const std::string got = run({"ffmpeg", "-v", "error", "-i", out, "-map", "0:a", "-f", "u8", "-"}).out;
    EXPECT_TRUE(got == std::string(samples.begin(), samples.end())) << got.size() << " of " << samples.size();
    const std::string wav = temp_dir() + "/sound.wav";
    ASSERT_EQ(tool({"sound", in, wav}).status, 0);
    const std::string from_wav = run({"ffmpeg", "-v", "error", "-i", wav, "-f", "u8", "-"}).out;
    EXPECT_TRUE(got == from_wav);
}

// --loops 2 of a file with sound: its sound twice, in .mkv exactly.
TEST(Video, EachLoopRepeatsTheSound) {
    NEEDS_VIDEO();
    Bytes samples;
    const std::string in = write_temp("sound.fli", sound_file(11025, 735, &samples));
    const std::string out = temp_dir() + "/twice.mkv";
    const Result r = tool({"video", "-q", "--loops", "2", in, out});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string once(samples.begin(), samples.end());
    const std::string got = run({"ffmpeg", "-v", "error", "-i", out, "-map", "0:a", "-f", "u8", "-"}).out;
    EXPECT_TRUE(got == once + once) << got.size() << " of twice " << once.size();
}

// A rate the AAC encoder lacks (11,111 Hz) is resampled to 48,000 Hz, as
// Opus always is, and lasts as long.
TEST(Video, ARateTheEncoderLacksIsResampled) {
    NEEDS_VIDEO();
    Bytes samples;
    const std::string in = write_temp("odd_rate.fli", sound_file(11111, 740, &samples));
    for (const std::string& kind : {std::string("mp4"), std::string("webm")}) {
        SCOPED_TRACE(kind);
        const std::string out = temp_dir() + "/odd_rate." + kind;
        const Result r = tool({"video", "-q", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(probe(out, "stream=codec_name,sample_rate", "a"),
                  kind == "mp4" ? "aac,48000\n" : "opus,48000\n");
        const std::string pcm = run({"ffmpeg", "-v", "error", "-i", out, "-map", "0:a", "-ac", "1", "-ar",
                                     "11111", "-f", "u8", "-"})
                                    .out;
        EXPECT_NEAR(double(pcm.size()), double(samples.size()), 1500.0);
    }
}

// .mp4 takes AAC and .webm Opus (48 kHz): a stream as long as the sound.
TEST(Video, SoundOfMp4AndWebmLastsAsLong) {
    NEEDS_VIDEO();
    Bytes samples;
    const std::string in = write_temp("sound.fli", sound_file(22050, 1470, &samples));
    for (const std::string& kind : {std::string("mp4"), std::string("webm")}) {
        SCOPED_TRACE(kind);
        const std::string out = temp_dir() + "/sound." + kind;
        const Result r = tool({"video", "-q", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(probe(out, "stream=codec_name,sample_rate", "a"),
                  kind == "mp4" ? "aac,22050\n" : "opus,48000\n");
        const std::string pcm = run({"ffmpeg", "-v", "error", "-i", out, "-map", "0:a", "-ac", "1", "-ar",
                                     "22050", "-f", "u8", "-"})
                                    .out;
        EXPECT_NEAR(double(pcm.size()), double(samples.size()), 2048.0);
    }
}

// To share: 4 x 4 blocks of 320 x 200 at 4:3, 45 dB of PSNR at least
// against raw's pictures scaled alike.
TEST(Video, Mp4AndWebmToShareKeep45Decibels) {
    NEEDS_VIDEO();
    const std::string in = write_temp("share.fli", fli_file(6, 5));
    const std::string raw = tool({"raw", in}).out;
    ASSERT_EQ(raw.size(), 6U * 320 * 200 * 3);
    for (const std::string& kind : {std::string("mp4"), std::string("webm")}) {
        SCOPED_TRACE(kind);
        const std::string out = temp_dir() + "/share." + kind;
        const Result r = tool({"video", "-q", in, out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(probe(out, "stream=width,height,pix_fmt"), "1280,800,yuv420p\n");
        // Matroska keeps a display width in whole pixels: 1,067 for 1,066.7.
        EXPECT_EQ(probe(out, "stream=sample_aspect_ratio,display_aspect_ratio"),
                  kind == "mp4" ? "5:6,4:3\n" : "1067:1280,1067:800\n");
        const std::string got = decoded(out);
        ASSERT_EQ(got.size(), raw.size() * 16);
        double error = 0;
        for (std::size_t i = 0; i < got.size(); ++i) {
            const std::size_t pixel = i / 3;
            const std::size_t frame = pixel / (1280 * 800);
            const std::size_t x = pixel % 1280 / 4;
            const std::size_t y = pixel / 1280 % 800 / 4;
            const int want = static_cast<unsigned char>(raw[((frame * 200 + y) * 320 + x) * 3 + i % 3]);
            const int d = static_cast<unsigned char>(got[i]) - want;
            error += double(d * d);
        }
        const double mse = error / double(got.size());
        const double psnr = mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
        EXPECT_GE(psnr, 45.0);
        RecordProperty(kind + "_psnr", std::to_string(psnr));
        RecordProperty(kind + "_bytes", std::to_string(read_file(out).size()));
    }
}

TEST(Video, RefusalsWriteNothing) {
    NEEDS_VIDEO();
    const std::string dir = temp_dir();
    const std::string in = write_temp("in.fli", fli_file(3, 5));
    Result r = tool({"video", in, dir + "/out.avi"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("must end in .mkv, .mp4 or .webm"), std::string::npos) << r.err;
    // An input under a video's name is never written onto.
    const std::string named = write_temp("in.mkv", fli_file(3, 5));
    const std::string before = read_file(named);
    r = tool({"video", "--force", named, named});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(read_file(named), before);
    // An existing file stays without --force.
    const std::string out = dir + "/kept.mkv";
    ASSERT_EQ(tool({"video", "-q", in, out}).status, 0);
    const std::string first = read_file(out);
    r = tool({"video", "-q", "--loops", "2", in, out});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(out), first);
    // A scale that makes an odd size for 4:2:0, and --scale of an exact video.
    const std::string odd = write_temp("odd.flc", flc_file(63, 41, 3, 40));
    r = tool({"video", "--scale", "3", odd, dir + "/odd.mp4"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("odd size"), std::string::npos) << r.err;
    r = tool({"video", "--scale", "2", in, dir + "/exact.mkv"});
    EXPECT_EQ(r.status, 2);
    std::vector<std::string> left = listing(dir);
    EXPECT_EQ(left, std::vector<std::string>({"kept.mkv"}));
}

// The pictures done of all on a terminal, the line cleared at the end;
// nothing with --quiet.
TEST(Video, ShowsItsProgressOnATerminalUnlessQuiet) {
    NEEDS_VIDEO();
    const std::string in = write_temp("progress.fli", fli_file(30, 5));
    const std::string dir = temp_dir();
    const Environment now = {{"TARNWICK_PROGRESS_DELAY", "0"}};
    const std::string shown = stderr_on_a_terminal({"video", in, dir + "/p.mkv"}, "", now);
    EXPECT_NE(shown.find("/30"), std::string::npos) << shown;
    ASSERT_GE(shown.size(), 4U) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 4), "\r\033[K");
    EXPECT_EQ(stderr_on_a_terminal({"video", "-q", "-f", in, dir + "/p.mkv"}, "", now), "");
}

// A signal while the video is under way leaves no file and keeps an
// earlier one as it was.
TEST(Video, ASignalLeavesNothingAndKeepsTheEarlierFile) {
    NEEDS_VIDEO();
    const std::string dir = temp_dir();
    const std::string out = dir + "/a.mkv";
    fliw::write_file(out, Bytes{'o', 'l', 'd'});
    // The animation comes through a pipe that stays open: the output is
    // open, the animation not yet whole, when the signal comes.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[0], 0);
        ::close(fds[1]);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(tool_bin().c_str(), tool_bin().c_str(), "video", "--force", "-", out.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    const Bytes fli = fli_file(6, 5);
    ASSERT_EQ(::write(fds[1], fli.data(), 1000), 1000);
    bool temporary = false;
    for (int i = 0; i < 500 && !temporary; ++i) {
        temporary = listing(dir).size() == 2 || has_file_open_in(pid, dir);
        if (!temporary) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(temporary) << "no temporary file beside a.mkv";
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(fds[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(listing(dir), std::vector<std::string>{"a.mkv"});
    EXPECT_EQ(read_file(out), "old");
}

}  // namespace
}  // namespace tw::tooltest
