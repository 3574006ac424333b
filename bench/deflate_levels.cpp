// The deflate candidates for the PNGs of `frames`, on the pictures as the
// PNGs hold them (a filter byte of 0 before each row): zlib at levels 5 to 7,
// one stream kept and reset from picture to picture, zlib's raw deflate at
// level 6 with libdeflate's Adler-32 (what `frames` runs), and libdeflate at
// levels 4 to 9, one compressor kept. Prints the CPU time of
// this thread and the bytes of all the streams.
//
//   tarnwick-deflate-levels WIDTH HEIGHT < pictures.pal8
//
// The input is what `ffmpeg -f rawvideo -pix_fmt pal8` writes: each
// picture's indices followed by 1,024 bytes of palette.
#include <libdeflate.h>
#include <time.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The bytes of the zlib streams of all the pictures, one stream kept and
// reset from picture to picture; with raw, zlib's deflate without its wrapper
// and libdeflate's Adler-32 (6 bytes of header and sum counted in).
std::size_t zlib_streams(std::vector<std::vector<std::uint8_t>>& pictures, std::vector<std::uint8_t>& out,
                         int level, bool raw) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY);
    std::size_t bytes = 0;
    for (std::vector<std::uint8_t>& p : pictures) {
        deflateReset(&z);
        z.next_in = p.data();
        z.avail_in = static_cast<uInt>(p.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        deflate(&z, Z_FINISH);
        bytes += z.total_out;
        if (raw) {
            // The sum goes after the stream, as the PNG's would.
            const std::uint32_t sum = libdeflate_adler32(1, p.data(), p.size());
            std::memcpy(out.data() + z.total_out, &sum, sizeof sum);
            bytes += 6;
        }
    }
    deflateEnd(&z);
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tarnwick-deflate-levels WIDTH HEIGHT < pictures.pal8\n");
        return 2;
    }
    const auto width = static_cast<std::size_t>(std::atoi(argv[1]));
    const auto height = static_cast<std::size_t>(std::atoi(argv[2]));
    std::vector<std::uint8_t> raw;
    std::uint8_t block[65536];
    for (std::size_t n = 0; (n = std::fread(block, 1, sizeof block, stdin)) > 0;)
        raw.insert(raw.end(), block, block + n);
    const std::size_t step = width * height + 1024;
    std::vector<std::vector<std::uint8_t>> pictures;
    for (std::size_t at = 0; at + width * height <= raw.size(); at += step) {
        std::vector<std::uint8_t> rows;
        for (std::size_t y = 0; y < height; ++y) {
            rows.push_back(0);
            rows.insert(rows.end(), raw.begin() + static_cast<long>(at + y * width),
                        raw.begin() + static_cast<long>(at + (y + 1) * width));
        }
        pictures.push_back(std::move(rows));
    }
    std::printf("%zu pictures of %zux%zu\n", pictures.size(), width, height);
    std::vector<std::uint8_t> out(2 * (width + 1) * height + 1024);
    for (int level = 5; level <= 7; ++level) {
        const double start = cpu_seconds();
        const std::size_t bytes = zlib_streams(pictures, out, level, false);
        std::printf("  zlib       level %2d: %6.3f s %10zu bytes\n", level, cpu_seconds() - start, bytes);
    }
    {
        // What `frames` runs: zlib's deflate without its wrapper, and the
        // Adler-32 of the rows from libdeflate (the same stream, 6 bytes of
        // header and sum counted in).
        const double start = cpu_seconds();
        const std::size_t bytes = zlib_streams(pictures, out, 6, true);
        std::printf("  zlib raw + libdeflate's Adler-32, level 6: %6.3f s %10zu bytes\n",
                    cpu_seconds() - start, bytes);
    }
    for (int level = 4; level <= 9; ++level) {
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        const double start = cpu_seconds();
        std::size_t bytes = 0;
        for (const std::vector<std::uint8_t>& p : pictures)
            bytes += libdeflate_zlib_compress(c, p.data(), p.size(), out.data(), out.size());
        std::printf("  libdeflate level %2d: %6.3f s %10zu bytes\n", level, cpu_seconds() - start, bytes);
        libdeflate_free_compressor(c);
    }
    return 0;
}
