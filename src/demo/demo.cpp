// The built-in demo: out of black, a spiral tunnel turning by colour cycling,
// the name in gold, three shaded balls bouncing in front; halfway the tunnel
// gives way to a flowing plasma; then back to black, where the loop closes.
//
// Every record is built here by hand, so that each of the five chunk types
// does the job it is made for:
//   record 1           FLI_COLOR (all black) and FLI_BLACK: the first picture
//   record 2           FLI_BRUN: the whole scene appears
//   the plasma record  FLI_COPY: a dithered picture that runs cannot shrink
//   every other record FLI_COLOR changes (cycling, fading) and FLI_LC (balls)
//   the ring frame     FLI_BLACK: from the last picture, faded out, to the first
#include "demo/demo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tw {
namespace {

using fliw::Bytes;

constexpr int W = fliw::WIDTH;
constexpr int H = fliw::HEIGHT;
constexpr double PI = 3.14159265358979323846;
// A line of mode 13h is 1.2 times as tall as a pixel is wide.
constexpr double LINE_ASPECT = 1.2;

// Colour use: 0 black; 1 to 15 the balls (three hues of five shades); 16 to
// 31 the gold of the lettering; 32 to 255 the cycling colours of the
// background.
constexpr int BALL_BASE = 1;
constexpr int TEXT_BASE = 16;
constexpr int CYCLE_BASE = 32;
constexpr int CYCLE_SIZE = 224;

constexpr int PICTURES = 100;    // record 1 to record 100, then the ring frame
constexpr int FADE = 10;         // pictures of fading in, and of fading out
constexpr int PLASMA_FROM = 50;  // the picture where the plasma takes over
constexpr int CYCLE_STEP = 3;    // cycling colours moved on per picture

std::uint8_t to6(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 63.0)); }

// The full-brightness palette, its cycling part turned on by `shift` entries.
Bytes palette_at(int shift, double brightness) {
    Bytes p(768, 0);
    auto set = [&](int index, double r, double g, double b) {
        p[3 * index] = to6(r * brightness);
        p[3 * index + 1] = to6(g * brightness);
        p[3 * index + 2] = to6(b * brightness);
    };
    const double hues[3][3] = {{1.0, 0.25, 0.2}, {0.25, 0.85, 0.35}, {0.3, 0.5, 1.0}};
    for (int h = 0; h < 3; ++h) {
        for (int s = 0; s < 5; ++s) {
            const double level = 0.22 + 0.78 * s / 4.0;
            const double white = s == 4 ? 0.55 : 0.0;  // the highlight
            set(BALL_BASE + h * 5 + s, hues[h][0] * level + white, hues[h][1] * level + white,
                hues[h][2] * level + white);
        }
    }
    for (int i = 0; i < 16; ++i) {
        const double t = i / 15.0;  // top to bottom of a letter
        const double shine = 1.0 - std::abs(t - 0.35) * 1.4;
        set(TEXT_BASE + i, 0.55 + 0.45 * shine, 0.35 + 0.5 * shine, 0.05 + 0.35 * shine * shine);
    }
    for (int i = 0; i < CYCLE_SIZE; ++i) {
        // A cosine palette with a whole number of periods, so turning it is seamless.
        const double t = static_cast<double>((i + shift) % CYCLE_SIZE) / CYCLE_SIZE;
        set(CYCLE_BASE + i, 0.5 + 0.5 * std::cos(2 * PI * (2 * t + 0.00)),
            0.45 + 0.45 * std::cos(2 * PI * (2 * t + 0.33)), 0.55 + 0.45 * std::cos(2 * PI * (2 * t + 0.67)));
    }
    return p;
}

int cycle_index(double v) {
    int i = static_cast<int>(std::floor(v)) % CYCLE_SIZE;
    if (i < 0) i += CYCLE_SIZE;
    return CYCLE_BASE + i;
}

// A two-armed logarithmic spiral round a dark eye, the lines stretched to
// their real height so that the rings are round on the screen.
Bytes tunnel() {
    Bytes px(fliw::PIXELS);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double dx = x - W / 2.0 + 0.5;
            const double dy = (y - H / 2.0 + 0.5) * LINE_ASPECT;
            const double distance = std::sqrt(dx * dx + dy * dy);
            const double angle = std::atan2(dy, dx) / (2 * PI);  // -0.5 to 0.5
            // Near the centre the arms would be finer than a pixel: a dark eye.
            if (distance < 9.0) {
                px[y * W + x] = 0;
                continue;
            }
            px[y * W + x] =
                static_cast<std::uint8_t>(cycle_index(-95.0 * std::log(distance) + angle * CYCLE_SIZE));
        }
    }
    return px;
}

// A plasma of overlapping waves, dithered by a 4 x 4 ordered pattern so that
// its bands melt into one another.
Bytes plasma() {
    static constexpr int BAYER[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    Bytes px(fliw::PIXELS);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double fy = y * LINE_ASPECT;
            const double cx = x - 230.0;
            const double cy = fy - 60.0;
            const double v = std::sin(x / 23.0) + std::sin(fy / 17.0) + std::sin((x + fy) / 31.0) +
                             std::sin(std::sqrt(cx * cx + cy * cy) / 13.0);  // -4 to 4
            const double dither = (BAYER[y & 3][x & 3] - 7.5) / 16.0 * 6.0;
            px[y * W + x] = static_cast<std::uint8_t>(cycle_index((v + 4.0) / 8.0 * CYCLE_SIZE + dither));
        }
    }
    return px;
}

// "TARNWICK" in a 5 x 7 font, each dot 6 pixels wide and 5 lines tall, gold
// from top to bottom, over a drop shadow.
void draw_title(Bytes& px) {
    static constexpr const char* GLYPHS[8][7] = {
        {"11111", "00100", "00100", "00100", "00100", "00100", "00100"},  // T
        {"01110", "10001", "10001", "11111", "10001", "10001", "10001"},  // A
        {"11110", "10001", "10001", "11110", "10100", "10010", "10001"},  // R
        {"10001", "11001", "10101", "10011", "10001", "10001", "10001"},  // N
        {"10001", "10001", "10001", "10101", "10101", "10101", "01010"},  // W
        {"01110", "00100", "00100", "00100", "00100", "00100", "01110"},  // I
        {"01110", "10001", "10000", "10000", "10000", "10001", "01110"},  // C
        {"10001", "10010", "10100", "11000", "10100", "10010", "10001"},  // K
    };
    constexpr int DOT_W = 6;
    constexpr int DOT_H = 5;
    constexpr int ADVANCE = 6 * DOT_W;
    constexpr int LEFT = (W - (8 * ADVANCE - DOT_W)) / 2;
    constexpr int TOP = 16;
    constexpr int SHADOW = 3;
    for (int pass = 0; pass < 2; ++pass) {
        const int offset = pass == 0 ? SHADOW : 0;
        for (int letter = 0; letter < 8; ++letter) {
            for (int row = 0; row < 7; ++row) {
                for (int col = 0; col < 5; ++col) {
                    if (GLYPHS[letter][row][col] != '1') continue;
                    for (int ly = 0; ly < DOT_H; ++ly) {
                        const int y = TOP + row * DOT_H + ly + offset;
                        const int shade = (row * DOT_H + ly) * 15 / (7 * DOT_H - 1);
                        for (int lx = 0; lx < DOT_W; ++lx) {
                            const int x = LEFT + letter * ADVANCE + col * DOT_W + lx + offset;
                            px[y * W + x] = static_cast<std::uint8_t>(pass == 0 ? 0 : TEXT_BASE + shade);
                        }
                    }
                }
            }
        }
    }
}

struct Ball {
    double x, y;    // centre: pixels across, lines down
    double vx, vy;  // per picture
    double radius;  // in pixel widths
    int hue;
};

// A ball lit from the upper left, round on the screen.
void draw_ball(Bytes& px, const Ball& b) {
    const double lx = -0.45;
    const double ly = -0.6;
    const double lz = std::sqrt(1.0 - lx * lx - ly * ly);
    const double ry = b.radius / LINE_ASPECT;
    for (int y = static_cast<int>(b.y - ry) - 1; y <= static_cast<int>(b.y + ry) + 1; ++y) {
        if (y < 0 || y >= H) continue;
        for (int x = static_cast<int>(b.x - b.radius) - 1; x <= static_cast<int>(b.x + b.radius) + 1; ++x) {
            if (x < 0 || x >= W) continue;
            const double nx = (x + 0.5 - b.x) / b.radius;
            const double ny = (y + 0.5 - b.y) / ry;
            const double r2 = nx * nx + ny * ny;
            if (r2 > 1.0) continue;
            const double nz = std::sqrt(1.0 - r2);
            const double light = std::max(0.0, nx * lx + ny * ly + nz * lz);
            const int shade = light > 0.97 ? 4 : std::min(3, static_cast<int>(light * 4.0));
            px[y * W + x] = static_cast<std::uint8_t>(BALL_BASE + b.hue * 5 + shade);
        }
    }
}

// One step of the balls: gravity, and bounces off the walls and the floor.
void move(Ball& b) {
    b.vy += 0.55;
    b.x += b.vx;
    b.y += b.vy;
    const double ry = b.radius / LINE_ASPECT;
    if (b.x - b.radius < 0) {
        b.x = b.radius;
        b.vx = -b.vx;
    }
    if (b.x + b.radius > W) {
        b.x = W - b.radius;
        b.vx = -b.vx;
    }
    if (b.y + ry > H) {
        b.y = H - ry;
        b.vy = -b.vy;
    }
}

Bytes padded(Bytes payload) {
    if (payload.size() % 2 != 0) payload.push_back(0);
    return payload;
}

}  // namespace

fliw::Bytes make_demo() {
    const Bytes backgrounds[2] = {tunnel(), plasma()};
    Ball balls[3] = {{60, 120, 2.3, 0, 18, 0}, {170, 80, -1.7, 1.5, 14, 1}, {260, 150, -2.9, -5.0, 11, 2}};

    std::vector<Bytes> records;
    Bytes last_pixels(fliw::PIXELS, 0);
    Bytes last_palette(768, 0);

    // Record 1: everything black.
    records.push_back(
        fliw::frame({fliw::chunk(FLI_COLOR, fliw::color_full(last_palette)), fliw::chunk(FLI_BLACK, {})}));

    for (int k = 1; k < PICTURES; ++k) {
        double brightness = 1.0;
        if (k <= FADE) brightness = static_cast<double>(k) / FADE;
        if (k >= PICTURES - FADE) brightness = static_cast<double>(PICTURES - 1 - k) / FADE;
        const Bytes palette = palette_at(k * CYCLE_STEP, brightness);

        Bytes pixels = backgrounds[k >= PLASMA_FROM ? 1 : 0];
        draw_title(pixels);
        for (Ball& b : balls) {
            draw_ball(pixels, b);
            move(b);
        }

        std::vector<Bytes> chunks;
        const Bytes colors = fliw::color_delta(last_palette, palette);
        if (!colors.empty()) chunks.push_back(fliw::chunk(FLI_COLOR, padded(colors)));
        if (k == 1) {
            chunks.push_back(fliw::chunk(FLI_BRUN, padded(fliw::brun_payload(pixels))));
        } else if (k == PLASMA_FROM) {
            chunks.push_back(fliw::chunk(FLI_COPY, fliw::copy_payload(pixels)));
        } else {
            const Bytes changes = fliw::lc_payload(last_pixels, pixels);
            if (!changes.empty()) chunks.push_back(fliw::chunk(FLI_LC, padded(changes)));
        }
        records.push_back(fliw::frame(chunks));
        last_pixels = pixels;
        last_palette = palette;
    }

    // The ring frame: the last picture is faded out to the first one's
    // colours (all black), so clearing the screen turns it into the first.
    records.push_back(fliw::frame({fliw::chunk(FLI_BLACK, {})}));

    fliw::HeaderFields fields;
    fields.frames = PICTURES;
    fields.speed = 3;
    return fliw::file(fields, records);
}

}  // namespace tw
