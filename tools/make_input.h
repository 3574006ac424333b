// The pictures `make` encodes, read from PNG files and animated GIFs: each
// picture either indexed (colour indices and its own 256 colours) or RGB,
// then all brought to indices over palettes for the encoder.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

struct GifFileType;
struct liq_attr;
struct liq_histogram;
struct liq_result;

namespace tw::tool {

struct SourcePicture {
    int width = 0;
    int height = 0;
    bool indexed = false;
    std::vector<std::uint8_t> pixels;         // indices, or R, G, B, A (A 255) a pixel
    std::array<std::uint8_t, 768> palette{};  // 8-bit colours of an indexed picture
    int delay_cs = -1;                        // a GIF's delay in 1/100 s, -1 for none
};

// Reads one PNG: palette images keep their indices and colours, every other
// kind becomes RGB (alpha composed over black). Gives false with the reason.
bool read_png_picture(const std::string& path, SourcePicture& out, std::string* why);
// The size and kind of a PNG, from its header alone.
bool read_png_header(const std::string& path, SourcePicture& out, std::string* why);

// An animated GIF read a frame at a time into the pictures a browser shows:
// each frame drawn over the one before with its transparency and the
// disposal of the frame before (restore to background leaves black), its
// local or the global colours, and its delay (browsers show delays of 0 and 1
// as 10). Sizes are checked before any picture is made, and only the picture
// (with the one a disposal restores) is held, whatever the number of frames.
struct GifStream {
    GifFileType* file = nullptr;
    std::FILE* handle = nullptr;  // what giflib reads through
    bool ended = false;           // a read came up short: the file ends there
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> canvas;  // R, G, B, A a pixel
    std::vector<std::uint8_t> saved;   // the canvas a frame that restores the one before goes back to
    std::vector<std::uint8_t> line;
    int disposal = 0;  // of the frame before
    int left = 0, top = 0, frame_width = 0, frame_height = 0;
    int pictures = 0;
    // A stream left open (its pictures not all read) is closed as it goes.
    GifStream() = default;
    GifStream(const GifStream&) = delete;
    GifStream& operator=(const GifStream&) = delete;
    ~GifStream();
};
bool gif_open(GifStream& g, const std::string& path, std::string* why);
// The next picture; false at the end (why left empty) or on an error.
bool gif_next(GifStream& g, SourcePicture& out, std::string* why);
void gif_close(GifStream& g);

// The pictures of GIF and PNG files in order, read one at a time, as often
// as the caller wants from the start again.
struct PictureSource {
    struct File {
        std::string path;
        bool gif = false;
    };
    std::vector<File> files;
    std::size_t next_file = 0;
    GifStream gif;
    bool in_gif = false;
    std::string current;  // the file the last picture or error came from
};
// The next picture; false at the end (why left empty) or on an error in the
// file source.current.
bool source_next(PictureSource& s, SourcePicture& out, std::string* why);
// Back to the first picture.
void source_rewind(PictureSource& s);

// Whether two pictures show the same: the same size and colour in every
// pixel, however they are stored (indices over a palette or RGB).
bool same_picture(const SourcePicture& a, const SourcePicture& b);

// Scales a picture of square pixels into width x height, nearest neighbour,
// centred on black (an indexed picture: its darkest colour), keeping its
// proportions as the whole width x height is seen at shape_w : shape_h: at
// width : height the pixels are square; at 4 : 3 for FLI's 320 x 200, as the
// player shows it, a pixel is 5/6 as wide as tall, so a circle stays round.
SourcePicture fit_picture(const SourcePicture& in, int width, int height, int shape_w, int shape_h);

// Indices for RGB pictures, planned over all of them in a first reading and
// used picture by picture in a second: an exact palette when all of them
// hold at most 256 colours together (in the order the colours first appear),
// else one palette for all quantised with libimagequant from the histogram
// of every picture (dithered with dither), and a palette of its own for a
// picture of at most 256 colours (they are kept exactly) or one that the
// shared palette serves badly.
struct IndexedPicture {
    std::vector<std::uint8_t> pixels;
    std::array<std::uint8_t, 768> palette{};
};
struct ColourPlan {
    std::unordered_map<std::uint32_t, std::uint8_t> index;  // colour to index while exact
    std::array<std::uint8_t, 768> palette{};
    bool exact = true;
    bool dither = false;
    std::int64_t pictures = 0;  // pictures planned for
    liq_attr* attr = nullptr;
    liq_histogram* histogram = nullptr;
    liq_result* result = nullptr;
    ColourPlan() = default;
    ColourPlan(const ColourPlan&) = delete;
    ColourPlan& operator=(const ColourPlan&) = delete;
    ~ColourPlan();
};
// The threads libimagequant runs its loops on, for the calls the calling
// thread makes: make's -j on the thread that reads the pictures; one on every
// other thread (make's own workers among them) unless it says otherwise.
void quantise_on_threads(int threads);

// libgomp, which gives libimagequant its threads, reads how idle threads
// wait once, as the program starts: by default they spin after every loop,
// and libimagequant runs many short loops with work on one thread between
// them. Where the environment does not choose (OMP_WAIT_POLICY), this
// starts the program again at once with its threads told to sleep instead,
// the same arguments and everything else as it was; where it cannot, it
// returns and the program goes on as it is. For make's start, before any
// thread or file.
void quantiser_threads_sleep(char** argv);

// An indexed picture made R, G, B, A with its colours.
void to_rgba(SourcePicture& p);
// The first reading: the picture's colours for the exact palette; false once
// there are more than 256 (plan.exact false from then on).
bool plan_exact_add(ColourPlan& plan, const SourcePicture& p);
// The picture's colours into the histogram.
bool plan_histogram_add(ColourPlan& plan, const SourcePicture& p, std::string* why);
// The palette from the histogram, once every picture is in.
bool plan_quantise(ColourPlan& plan, std::string* why);
// The second reading: the picture as indices over its palette.
bool plan_index(const ColourPlan& plan, const SourcePicture& p, IndexedPicture& q, std::string* why);

}  // namespace tw::tool
