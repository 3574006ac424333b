// tarnwick-mkicon SIZE OUT.png: draws the application icon (data/tarnwick.svg)
// as a SIZE x SIZE RGBA PNG: a monitor showing the demo's tunnel of colour
// rings and one of its shaded balls. The shapes and gradients are those of the
// SVG, computed per sample and averaged over a grid of samples per pixel.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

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
    if (in_rounded_rect(x, y, 28, 44, 200, 150, 6)) {
        *out = gradient(TUNNEL, std::hypot(x - 128, y - 119) / 110);
    }
    if (std::hypot(x - 168, y - 150) <= 34) *out = gradient(BALL, radial_t(x, y, 168, 150, 34, 156, 137));
    if (in_rounded_rect(x, y, 100, 206, 56, 8, 4)) *out = GOLD;
    return true;
}

bool write_png(const char* path, int size, const std::vector<png_byte>& rgba) {
    std::FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = info != nullptr && setjmp(png_jmpbuf(png)) == 0;
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
                     PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_set_compression_level(png, 9);
        png_write_info(png, info);
        for (int y = 0; y < size; ++y) png_write_row(png, &rgba[static_cast<std::size_t>(y) * size * 4]);
        png_write_end(png, info);
    }
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0 && ok;
}

png_byte channel(double v) {
    return static_cast<png_byte>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255));
}

}  // namespace

int main(int argc, char** argv) {
    const int size = argc == 3 ? std::atoi(argv[1]) : 0;
    if (size < 16 || size > 1024) {
        std::fputs("usage: tarnwick-mkicon SIZE OUT.png (SIZE 16 to 1024)\n", stderr);
        return 2;
    }
    const int grid = size <= 64 ? 8 : 4;  // samples per pixel, each way
    const double scale = 256.0 / size;
    std::vector<png_byte> rgba(static_cast<std::size_t>(size) * size * 4);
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
            png_byte* p = &rgba[(static_cast<std::size_t>(py) * size + px) * 4];
            if (covered > 0) {
                p[0] = channel(sum.r / covered);
                p[1] = channel(sum.g / covered);
                p[2] = channel(sum.b / covered);
            }
            p[3] = channel(static_cast<double>(covered) / (grid * grid));
        }
    }
    if (!write_png(argv[2], size, rgba)) {
        std::perror(argv[2]);
        std::remove(argv[2]);  // no half-written icon under its name
        return 1;
    }
    return 0;
}
