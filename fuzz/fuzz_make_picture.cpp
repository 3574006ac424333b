// Arbitrary bytes as a GIF (fuzz_make_gif) or a PNG (fuzz_make_png) for
// make's readers: written to a file in memory and read through the functions
// make calls (a PNG's header first, then picture after picture), each
// picture's colours then planned as make plans them. Every input must end
// in a picture or a reason, the pictures of the size they say.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "make_input.h"

#ifndef FUZZ_GIF
#error "FUZZ_GIF 1 (GIF) or 0 (PNG)"
#endif

namespace {

std::uint32_t read_be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Pictures up to 2048 x 2048 pixels: the readers' checks of larger sizes
// are plain comparisons (the tests cover them), and a tiny input that says
// 8192 x 8192 makes a picture of 256 MiB on every run, which slows the
// search a hundredfold.
bool too_large(const std::uint8_t* data, std::size_t size) {
    constexpr std::uint64_t AREA = std::uint64_t{2048} * 2048;
    if (FUZZ_GIF) {
        if (size < 10) return false;
        const std::uint64_t width = data[6] | data[7] << 8U;
        const std::uint64_t height = data[8] | data[9] << 8U;
        return width * height > AREA;
    }
    if (size < 24) return false;
    return std::uint64_t{read_be32(data + 16)} * read_be32(data + 20) > AREA;
}

void check(const tw::tool::SourcePicture& p) {
    const std::size_t bytes = p.indexed ? 1 : 4;
    if (p.width < 1 || p.height < 1 || p.width > 8192 || p.height > 8192 ||
        p.pixels.size() != static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * bytes)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int fd = memfd_create("picture", 0);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (fd < 0 || too_large(data, size)) return 0;
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) std::abort();
    std::string why;
    if (!FUZZ_GIF) {
        tw::tool::SourcePicture header;
        if (!tw::tool::read_png_header(path, header, &why)) {
            if (why.empty()) std::abort();
            return 0;
        }
    }
    tw::tool::PictureSource source;
    source.files.push_back({path, FUZZ_GIF != 0});
    tw::tool::SourcePicture p;
    tw::tool::ColourPlan plan;
    int pictures = 0;
    while (tw::tool::source_next(source, p, &why)) {
        check(p);
        tw::tool::to_rgba(p);
        tw::tool::plan_exact_add(plan, p);
        ++pictures;
    }
    // The end of the pictures, or a reason.
    if (pictures == 0 && why.empty()) std::abort();
    return 0;
}
