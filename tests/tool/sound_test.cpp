// Files with sound blocks (type 0xAAAA beside the frame records): the tool
// walks them, times the pictures by them, says what they hold, and writes
// their samples as a WAV; FFmpeg as the reference for the samples.
#include <gtest/gtest.h>

#include <filesystem>

#include "flc_fixtures.h"
#include "fli/format.h"
#include "tool_support.h"

namespace tw::tooltest {
namespace {

using fliw::Bytes;

struct SoundCase {
    std::string name;
    bool flc = false;
    std::uint16_t rate = 22050;
    std::uint32_t block = 1470;  // samples a block
    int pictures = 4;
    std::string per_second;  // pictures a second as info prints them
    std::string seconds;     // the sound's duration as info prints it
};

void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }

// The samples of block k: a ramp that differs from block to block.
Bytes block_samples(std::uint32_t n, int k) {
    Bytes s(n);
    for (std::uint32_t i = 0; i < n; ++i)
        s[i] = static_cast<std::uint8_t>(i * 7 + static_cast<std::uint32_t>(k) * 13);
    return s;
}

// The animation of the case without sound. Its header's speed (20 ticks, 200
// ms) is far from the sound's pace, as in the files of this kind.
Bytes plain_animation(const SoundCase& c) {
    if (c.flc) {
        std::vector<fliw::Image> images;
        for (int i = 0; i < c.pictures; ++i) images.push_back(flc_scene(64, 40, 0, i, false));
        fliw::FlcOptions o;
        o.speed_ms = 200;
        return fliw::flc_animation(images, o);
    }
    std::vector<fliw::Picture> pictures;
    for (int i = 0; i < c.pictures; ++i) pictures.push_back(picture(i % 2, i));
    fliw::AnimationOptions o;
    o.speed = 20;
    return fliw::animation(pictures, o);
}

// A block before each frame record (the ring frame's too), as such files
// have them: the first right after the header.
Bytes sound_animation(const SoundCase& c, Bytes* all_samples) {
    std::vector<Bytes> blocks;
    for (int k = 0; k <= c.pictures; ++k) {
        const Bytes s = block_samples(c.block, k);
        all_samples->insert(all_samples->end(), s.begin(), s.end());
        blocks.push_back(fliw::sound_block(c.rate, s));
    }
    return fliw::with_sound(plain_animation(c), blocks);
}

const std::vector<SoundCase>& sound_cases() {
    static const std::vector<SoundCase> cases = {
        {"fli_22050", false, 22050, 1470, 4, "15.000", "0.333"},
        {"fli_11025", false, 11025, 735, 4, "15.000", "0.333"},
        {"flc_22050", true, 22050, 1470, 4, "15.000", "0.333"},
        {"flc_11025", true, 11025, 441, 5, "25.000", "0.240"},
    };
    return cases;
}

// The WAV as read: its format fields and its data.
struct Wav {
    bool ok = false;
    unsigned format = 0, channels = 0, rate = 0, bits = 0;
    Bytes data;
};

Wav read_wav(const std::string& path) {
    const std::string b = read_file(path);
    Wav w;
    const auto u16 = [&](std::size_t at) {
        return get_u16(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
    };
    const auto u32 = [&](std::size_t at) {
        return get_u32(reinterpret_cast<const std::uint8_t*>(b.data()) + at);
    };
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return w;
    bool fmt = false;
    for (std::size_t at = 12; at + 8 <= b.size();) {
        const std::uint32_t size = u32(at + 4);
        if (at + 8 + size > b.size()) return w;
        if (b.compare(at, 4, "fmt ") == 0 && size >= 16) {
            w.format = u16(at + 8);
            w.channels = u16(at + 10);
            w.rate = u32(at + 12);
            w.bits = u16(at + 22);
            fmt = true;
        } else if (b.compare(at, 4, "data") == 0) {
            w.data.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 8),
                          b.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
            w.ok = fmt;
        }
        at += 8 + size + (size & 1);
    }
    return w;
}

// 1470 as "1,470".
std::string commas(unsigned v) {
    const std::string d = std::to_string(v);
    std::string out;
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i > 0 && (d.size() - i) % 3 == 0) out += ',';
        out += d[i];
    }
    return out;
}

class Sound : public ::testing::TestWithParam<SoundCase> {};

TEST_P(Sound, InfoAndCheckTellTheVariantAndItsFigures) {
    const SoundCase& c = GetParam();
    Bytes samples;
    const std::string file = write_temp(c.flc ? "s.flc" : "s.fli", sound_animation(c, &samples));
    const std::string line = "sound blocks (0xAAAA): " + std::to_string(c.pictures + 1) + " of " +
                             commas(c.block) + " samples at " + commas(c.rate) +
                             " Hz, 8-bit unsigned mono, " + c.seconds + " s; a picture lasts ";
    const Result info = tool({"info", file});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("  variant:   " + line), std::string::npos) << info.out;
    EXPECT_NE(info.out.find(c.per_second + " pictures/s (the header's speed is not used)"), std::string::npos)
        << info.out;
    // Every record read: the blocks are walked as the records' siblings.
    EXPECT_NE(info.out.find("records:   " + std::to_string(c.pictures + 1) + " read, ring frame present\n"),
              std::string::npos)
        << info.out;

    const Result check = tool({"check", file});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(": ok (" + line), std::string::npos) << check.out;
    // The player stops at a sound block; it refuses FLC files anyway.
    EXPECT_EQ(check.out.find("the player reads no sound blocks") != std::string::npos, !c.flc) << check.out;

    const Result json = tool({"info", "--json", file});
    ASSERT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"variant\":\"sound\",\"timing\":{\"from\":\"sound\""), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"sound\":{\"blocks\":" + std::to_string(c.pictures + 1) +
                            ",\"block_samples\":" + std::to_string(c.block) + ",\"rate\":" +
                            std::to_string(c.rate) + ",\"samples\":" + std::to_string(samples.size())),
              std::string::npos)
        << json.out;
}

// The pictures are those of the same animation without sound.
TEST_P(Sound, PicturesAreThoseOfThePlainFile) {
    const SoundCase& c = GetParam();
    Bytes samples;
    const std::string with = write_temp(c.flc ? "s.flc" : "s.fli", sound_animation(c, &samples));
    const std::string without = write_temp(c.flc ? "p.flc" : "p.fli", plain_animation(c));
    const Result a = tool({"raw", with});
    const Result b = tool({"raw", without});
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out.size(), b.out.size());
    EXPECT_TRUE(a.out == b.out);
}

// A picture lasts a block's samples at its rate: GIF delays follow that, not
// the header's 20 ticks or 200 ms.
TEST_P(Sound, GifDelaysFollowTheSound) {
    const SoundCase& c = GetParam();
    Bytes samples;
    const std::string file = write_temp(c.flc ? "s.flc" : "s.fli", sound_animation(c, &samples));
    const std::string gif = temp_dir() + "/s.gif";
    const Result r = tool({"gif", "-q", file, gif});
    ASSERT_EQ(r.status, 0) << r.err;
    const GifPlay play = play_gif(gif);
    ASSERT_EQ(play.delays.size(), static_cast<std::size_t>(c.pictures));
    int total = 0;
    for (int d : play.delays) total += d;
    const long long want = (static_cast<long long>(c.pictures) * c.block * 100 + c.rate / 2) / c.rate;
    EXPECT_EQ(total, want);
}

TEST_P(Sound, SoundWritesTheSamplesAsAWav) {
    const SoundCase& c = GetParam();
    Bytes samples;
    const std::string file = write_temp(c.flc ? "s.flc" : "s.fli", sound_animation(c, &samples));
    const std::string wav = temp_dir() + "/s.wav";
    const Result r = tool({"sound", file, wav});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const Wav w = read_wav(wav);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.format, 1U);  // PCM
    EXPECT_EQ(w.channels, 1U);
    EXPECT_EQ(w.rate, c.rate);
    EXPECT_EQ(w.bits, 8U);
    EXPECT_TRUE(w.data == samples) << w.data.size() << " samples, " << samples.size() << " meant";
    // Not over an existing file without --force; with it, the same WAV.
    EXPECT_EQ(tool({"sound", file, wav}).status, 1);
    EXPECT_EQ(tool({"sound", "--force", file, wav}).status, 0);
    EXPECT_TRUE(read_wav(wav).data == samples);

    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed: cross-check skipped";
    // FFmpeg reads our WAV as the same samples at the same rate.
    const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", wav, "-f", "u8", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    EXPECT_TRUE(Bytes(ff.out.begin(), ff.out.end()) == samples);
    const Result probe = run({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate,channels", "-of",
                              "default=nw=1", wav});
    EXPECT_EQ(probe.out, "sample_rate=" + std::to_string(c.rate) + "\nchannels=1\n");
}

// FFmpeg reads the sound of these files too, with the same samples. It takes
// every file for 22,050 Hz, whatever its blocks say: for the 11,025 Hz files
// it is wrong about the rate (and so plays them at twice the pitch).
TEST_P(Sound, FfmpegReadsTheSameSamples) {
    const SoundCase& c = GetParam();
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed: cross-check skipped";
    Bytes samples;
    const std::string file = write_temp(c.flc ? "s.flc" : "s.fli", sound_animation(c, &samples));
    const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-map", "0:a", "-f", "u8", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    EXPECT_TRUE(Bytes(ff.out.begin(), ff.out.end()) == samples)
        << ff.out.size() << " samples from FFmpeg, " << samples.size() << " in the file";
}

// FFmpeg shows the same pictures: the blocks are no part of them. It shows
// the ring frame as one more picture, which is left out here.
TEST_P(Sound, FfmpegShowsTheSamePictures) {
    const SoundCase& c = GetParam();
    if (!have_program("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed: cross-check skipped";
    Bytes samples;
    const std::string file = write_temp(c.flc ? "s.flc" : "s.fli", sound_animation(c, &samples));
    const Result ours = tool({"raw", file});
    ASSERT_EQ(ours.status, 0) << ours.err;
    const Result ff = run({"ffmpeg", "-v", "error", "-nostdin", "-i", file, "-map", "0:v", "-fps_mode",
                           "passthrough", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_EQ(ff.status, 0) << ff.err;
    ASSERT_GE(ff.out.size(), ours.out.size());
    EXPECT_TRUE(ff.out.compare(0, ours.out.size(), ours.out) == 0);
}

std::string case_name(const ::testing::TestParamInfo<SoundCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, Sound, ::testing::ValuesIn(sound_cases()), case_name);

// An FLI with sound and no ring frame: the player stops at its first sound
// block, which check's line tells first, and no warning tells what the
// player would do after a pass.
TEST(SoundFli, NoRingFrameIsToldWithoutThePlayersPass) {
    std::vector<fliw::Picture> pictures;
    for (int i = 0; i < 3; ++i) pictures.push_back(picture(i % 2, i));
    fliw::AnimationOptions o;
    o.ring = false;
    std::vector<Bytes> blocks;
    for (int k = 0; k < 3; ++k) blocks.push_back(fliw::sound_block(22050, block_samples(1470, k)));
    const std::string file = write_temp("once.fli", fliw::with_sound(fliw::animation(pictures, o), blocks));
    const Result check = tool({"check", file});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_NE(check.out.find("), warning: the player reads no sound blocks"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("after one pass"), std::string::npos) << check.out;
    const Result info = tool({"info", file});
    EXPECT_NE(info.out.find("the player reads no sound blocks"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("a viewer that loops goes from the last picture to the first"), std::string::npos)
        << info.out;
}

// An FLC file whose header's first-frame offset points past the sound block
// after the header, at the first frame record: the block is the file's all
// the same, and the records start with it.
TEST(SoundFlc, ABlockBeforeTheFirstFrameOffsetIsRead) {
    const SoundCase c{"flc", true, 22050, 1470, 3, "", ""};
    Bytes samples;
    Bytes f = sound_animation(c, &samples);
    put_u32(f.data() + 80, static_cast<std::uint32_t>(FLI_HEADER_SIZE + SOUND_HEADER_SIZE + c.block));
    const std::string file = write_temp("o.flc", f);
    const Result check = tool({"check", file});
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_NE(check.out.find(": ok (sound blocks (0xAAAA): 4 of 1,470 samples"), std::string::npos)
        << check.out;
    const std::string wav = temp_dir() + "/o.wav";
    ASSERT_EQ(tool({"sound", file, wav}).status, 0);
    EXPECT_TRUE(read_wav(wav).data == samples);
}

// ---- files that bend the layout ----

struct HostileCase {
    std::string name;
    Bytes file;
    int check_status;
    std::string check_says;  // a piece of check's line
    int sound_status;
    std::string sound_says;  // a piece of sound's message, or "" for none
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

Bytes three_pictures() {
    std::vector<fliw::Picture> p;
    for (int i = 0; i < 3; ++i) p.push_back(picture(0, i));
    fliw::AnimationOptions o;
    o.speed = 20;
    return fliw::animation(p, o);
}

std::vector<HostileCase> hostile_cases() {
    const Bytes plain = three_pictures();
    const Bytes ok = block_samples(100, 0);
    std::vector<HostileCase> cases;
    // The last block says more samples than the file holds.
    {
        Bytes f = fliw::with_sound(plain, {fliw::sound_block(22050, ok), fliw::sound_block(22050, ok)});
        Bytes last = fliw::sound_block_sized(22050, ok, 5000);
        fliw::append(f, last);
        put_u32(f.data(), static_cast<std::uint32_t>(f.size()));
        cases.push_back({"size_past_end", f, 1,
                         ": sound block 3 at offset 25712: its size says 5,000 samples", 1,
                         "its size says 5,000 samples, the file holds 100 bytes after its header (the sound "
                         "before it was written)"});
    }
    {
        Bytes f = fliw::with_sound(plain, {fliw::sound_block_sized(22050, ok, 0xFFFFFFFFU)});
        cases.push_back(
            {"size_all_ones", f, 1, "its size says 4,294,967,295 samples", 1, "no sound block before it"});
    }
    {
        Bytes f = fliw::with_sound(plain, {fliw::sound_block(22050, {}), fliw::sound_block(22050, {})});
        cases.push_back({"no_samples", f, 0, "timed by the header's speed: the first block has no samples", 1,
                         "its sound blocks hold no samples"});
    }
    {
        Bytes f = fliw::with_sound(plain, {fliw::sound_block(0, ok), fliw::sound_block(0, ok)});
        cases.push_back({"rate_zero", f, 0, "timed by the header's speed: the first block has a rate of 0", 1,
                         "give no sample rate"});
    }
    {
        Bytes f = fliw::with_sound(plain, {fliw::sound_block(22050, ok), fliw::sound_block(11025, ok),
                                           fliw::sound_block(22050, ok)});
        cases.push_back({"rate_changes", f, 0, "the rate changes 2 times", 0,
                         "the rate changes 2 times between its sound blocks; the WAV is at the first rate, "
                         "22,050 Hz"});
    }
    {
        Bytes f = fliw::with_sound(
            plain, {fliw::sound_block(22050, ok), fliw::sound_block(22050, block_samples(50, 1))});
        cases.push_back({"block_size_changes", f, 0,
                         "sound block 2 at offset 18484 holds 50 samples, the first 100", 0, ""});
    }
    {
        // The header of a block cut by the end of the file.
        Bytes f = plain;
        const Bytes b = fliw::sound_block(22050, ok);
        f.insert(f.end(), b.begin(), b.begin() + 10);
        put_u32(f.data(), static_cast<std::uint32_t>(f.size()));
        cases.push_back({"header_cut", f, 1, "its header is cut short (10 of 16 bytes)", 1,
                         "its header is cut short (10 of 16 bytes) (no sound block before it)"});
    }
    {
        cases.push_back(
            {"no_sound", plain, 0, ": ok\n", 1, "has no sound blocks (type 0xAAAA): no sound to write"});
    }
    return cases;
}

class HostileSound : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileSound, ClearMessageNeverACrash) {
    const HostileCase& c = GetParam();
    const std::string file = write_temp("h.fli", c.file);
    const Result check = tool({"check", file});
    EXPECT_EQ(check.status, c.check_status) << check.out;
    const Result info = tool({"info", file});
    EXPECT_EQ(info.status, c.check_status) << info.err;
    EXPECT_NE((check.out + info.out).find(c.check_says), std::string::npos) << check.out << info.out;
    EXPECT_EQ(tool({"info", "--json", file}).status, c.check_status);
    const std::string wav = temp_dir() + "/h.wav";
    const Result sound = tool({"sound", file, wav});
    EXPECT_EQ(sound.status, c.sound_status) << sound.err;
    EXPECT_NE(sound.err.find(c.sound_says), std::string::npos) << sound.err;
    // A refusal leaves no WAV behind.
    EXPECT_EQ(std::filesystem::exists(wav), c.sound_status == 0 || c.name == "size_past_end") << sound.err;
}

std::string hostile_name(const ::testing::TestParamInfo<HostileCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, HostileSound, ::testing::ValuesIn(hostile_cases()), hostile_name);

}  // namespace
}  // namespace tw::tooltest
