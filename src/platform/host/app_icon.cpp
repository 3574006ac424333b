/*
 * Renders the icon by point sampling, with no image data. draw_app_icon spreads grid x grid points
 * over each pixel and scales them to a 256 x 256 drawing. sample then paints the shapes that cover
 * a point from back to front, so the last one that contains it gives the colour. Points outside
 * the body count only against the pixel's alpha.
 */
#include "platform/host/app_icon.h"

#include <cmath>
#include <cstddef>

namespace tw {
namespace {

// The shapes and gradients are those of the SVG, computed per sample.
struct Rgb {
    double r, g, b;
};

struct Stop {
    double offset;
    Rgb colour;
};

constexpr Rgb hex(unsigned v) {
    return {static_cast<double>((v >> 16) & 0xFF) / 255.0, static_cast<double>((v >> 8) & 0xFF) / 255.0,
            static_cast<double>(v & 0xFF) / 255.0};
}

const Stop TUNNEL[] = {{0, hex(0x000000)},    {0.08, hex(0x000000)}, {0.14, hex(0xff3030)},
                       {0.32, hex(0xffd030)}, {0.50, hex(0x30e060)}, {0.68, hex(0x30a0ff)},
                       {0.86, hex(0xc040ff)}, {1, hex(0xff3030)}};
const Stop BALL[] = {{0, hex(0xffe0d8)}, {0.3, hex(0xff5040)}, {0.8, hex(0xa01010)}, {1, hex(0x500808)}};
constexpr Rgb BODY = hex(0x2b2d3a);
constexpr Rgb GOLD = hex(0xd8a830);

// The stops must rise in offset, as the first one at or beyond t ends the search. Positions
// outside the range take the nearest end colour. In TUNNEL, t = 0.11 lies between 0.08 and 0.14,
// so f = 0.5 gives half of 0xff3030 over black.
template <std::size_t N>
Rgb gradient(const Stop (&stops)[N], double t) {
    if (t <= stops[0].offset) return stops[0].colour;
    for (std::size_t i = 1; i < N; ++i) {
        if (t <= stops[i].offset) {
            const double f = (t - stops[i - 1].offset) / (stops[i].offset - stops[i - 1].offset);
            const Rgb& a = stops[i - 1].colour;
            const Rgb& b = stops[i].colour;
            return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
        }
    }
    return stops[N - 1].colour;
}

bool in_rounded_rect(double x, double y, double left, double top, double width, double height,
                     double radius) {
    if (x < left || y < top || x > left + width || y > top + height) return false;
    // The nearest point of the rectangle shrunk by radius on every side; only near a corner do
    // both coordinates differ from the point's own. For the body, corner (12, 28) clamps to (36,
    // 52), and 24² + 24² = 1152 exceeds 24² = 576, so it is cut off.
    const double cx = std::fmin(std::fmax(x, left + radius), left + width - radius);
    const double cy = std::fmin(std::fmax(y, top + radius), top + height - radius);
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
}

// The gradient position of (x, y) in a radial gradient with centre (cx, cy),
// radius r and focus (fx, fy) inside the circle: the t whose circle, centred
// on f + t (c - f) with radius t r, passes through the point.
double radial_t(double x, double y, double cx, double cy, double r, double fx, double fy) {
    const double dx = x - fx;
    const double dy = y - fy;
    const double ex = cx - fx;
    const double ey = cy - fy;
    // Negative while the focus is inside the circle: 144 + 169 - 1156 = -843 for the ball. The
    // root is then at least |de|, which makes t zero at the focus and positive elsewhere.
    const double a = ex * ex + ey * ey - r * r;
    const double de = dx * ex + dy * ey;
    const double dd = dx * dx + dy * dy;
    return (de - std::sqrt(de * de - a * dd)) / a;
}

// The colour at a point of the 256 x 256 drawing, and whether anything is
// drawn there.
bool sample(double x, double y, Rgb* out) {
    if (!in_rounded_rect(x, y, 12, 28, 232, 200, 24)) return false;
    *out = BODY;
    // The rings centre on the middle of this rectangle. Towards its corners the distance passes
    // 110, and gradient holds the last colour there.
    if (in_rounded_rect(x, y, 28, 44, 200, 150, 6)) {
        *out = gradient(TUNNEL, std::hypot(x - 128, y - 119) / 110);
    }
    if (std::hypot(x - 168, y - 150) <= 34) *out = gradient(BALL, radial_t(x, y, 168, 150, 34, 156, 137));
    if (in_rounded_rect(x, y, 100, 206, 56, 8, 4)) *out = GOLD;
    return true;
}

std::uint8_t channel(double v) {
    return static_cast<std::uint8_t>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255));
}

}  // namespace

// The caller provides size * size * 4 bytes; both size and grid must be at least 1, since both are
// divisors.
void draw_app_icon(int size, int grid, std::uint8_t* rgba) {
    const double scale = 256.0 / size;
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            Rgb sum{0, 0, 0};
            int covered = 0;
            for (int sy = 0; sy < grid; ++sy) {
                for (int sx = 0; sx < grid; ++sx) {
                    Rgb c{};
                    if (!sample((px + (sx + 0.5) / grid) * scale, (py + (sy + 0.5) / grid) * scale, &c))
                        continue;
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                    ++covered;
                }
            }
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            // The colour is averaged over the covered samples alone, so edges do not darken;
            // coverage goes into alpha. With grid 4 and 8 of 16 samples covered, alpha is 128.
            p[0] = covered > 0 ? channel(sum.r / covered) : 0;
            p[1] = covered > 0 ? channel(sum.g / covered) : 0;
            p[2] = covered > 0 ? channel(sum.b / covered) : 0;
            p[3] = channel(static_cast<double>(covered) / (grid * grid));
        }
    }
}

}  // namespace tw
