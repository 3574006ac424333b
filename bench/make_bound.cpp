// How small the records of an animation can be: for every record of the
// file given, the size make writes beside the exact optimum of each pixel
// chunk alone (line delta, byte run, copy, black, nothing), what two
// combinations of chunks could save beside it at most (black then a line
// delta from black, computed exactly, which make tries too; a line delta
// split into chunks around unchanged lines, which it does not, bounded), and
// a floor that no packet shape goes below (the changed pixels that no run
// can take).
//
//   tarnwick-make-bound FILE.FLI|FILE.FLC
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "shared/flic_encode.h"
#include "shared/scan.h"

namespace {

using tw::enc::Bytes;
using tw::enc::Picture;

// Lines that do not change inside the line delta's band, in runs.
std::size_t split_saving(const Picture& before, const Picture& after, int w, int h) {
    const auto row = [&](int y) {
        return std::equal(before.pixels.begin() + y * w, before.pixels.begin() + (y + 1) * w,
                          after.pixels.begin() + y * w);
    };
    int first = 0;
    while (first < h && row(first)) ++first;
    int last = h - 1;
    while (last > first && row(last)) --last;
    std::size_t saving = 0;
    for (int y = first; y <= last;) {
        int k = y;
        while (k <= last && row(k)) ++k;
        // Each unchanged line costs its count byte; a new chunk 6 + 4 bytes.
        if (k - y > 10) saving += static_cast<std::size_t>(k - y - 10);
        y = k == y ? y + 1 : k;
    }
    return saving;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarnwick-make-bound FILE\n");
        return 2;
    }
    tw::Scan scan;
    if (!tw::scan_open(scan, argv[1])) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    tw::enc::Settings s;
    s.format = scan.flc ? tw::enc::Format::flc : tw::enc::Format::fli;
    std::vector<Picture> pictures;
    bool ring = false;
    for (;;) {
        const tw::Step step = tw::scan_next(scan);
        if (step == tw::Step::ring) ring = true;
        if (step != tw::Step::picture) break;
        const tw::PictureView v = tw::scan_picture(scan);
        s.width = v.width;
        s.height = v.height;
        Picture p;
        p.pixels.resize(static_cast<std::size_t>(v.width) * v.height);
        for (int y = 0; y < v.height; ++y)
            std::copy_n(v.pixels + y * v.stride, v.width, p.pixels.begin() + y * v.width);
        for (int i = 0; i < 768; ++i)
            p.palette[i] = scan.flc ? v.colors[i] : static_cast<std::uint8_t>((v.colors[i] * 63 + 127) / 255);
        pictures.push_back(std::move(p));
    }
    tw::scan_close(scan);
    const int w = s.width;
    const int h = s.height;
    const Bytes black(static_cast<std::size_t>(w) * h, 0);
    std::size_t made = 0, headers = 0, colours = 0, pixels_made = 0, lc_total = 0, lc_floor_total = 0;
    std::size_t black_lc_saving = 0, split_total = 0;
    int lc_records = 0;
    Bytes payload;
    const std::size_t records = pictures.size() + (ring ? 1 : 0);
    for (std::size_t i = 0; i < records; ++i) {
        const Picture& after = pictures[i % pictures.size()];
        const Picture* before = i == 0 ? nullptr : &pictures[i - 1];
        tw::enc::Counts c;
        const Bytes record = tw::enc::encode_record(s, before, after, &c);
        made += record.size();
        headers += 16;
        const Bytes delta = before == nullptr
                                ? tw::enc::color_full(after.palette.data())
                                : tw::enc::color_delta(before->palette.data(), after.palette.data());
        const std::size_t colour_chunk = delta.empty() ? 0 : delta.size() + 6;
        colours += colour_chunk;
        const std::size_t pixel_part = record.size() - 16 - colour_chunk;
        pixels_made += pixel_part;
        if (before == nullptr) continue;
        // Black, then the line delta from black: the combination tried only
        // for the first record.
        if (tw::enc::lc_payload(black.data(), after.pixels.data(), w, h, payload) &&
            12 + payload.size() < pixel_part)
            black_lc_saving += pixel_part - 12 - payload.size();
        if (c.lc == 1) {
            ++lc_records;
            lc_total += pixel_part;
            lc_floor_total += 6 + tw::enc::lc_floor(before->pixels.data(), after.pixels.data(), w, h);
            split_total += split_saving(*before, after, w, h);
        }
    }
    std::printf(
        "file %s: %zu records, %zu bytes made in records (%zu record headers, %zu colour chunks, %zu pixel "
        "chunks)\n",
        argv[1], records, made, headers, colours, pixels_made);
    std::printf(
        "line-delta records %d: %zu bytes made, %zu floor of changed pixels no run takes (%.1f %% above "
        "it)\n",
        lc_records, lc_total, lc_floor_total,
        lc_floor_total != 0
            ? 100.0 * (static_cast<double>(lc_total) / static_cast<double>(lc_floor_total) - 1.0)
            : 0.0);
    std::printf(
        "beside that: black then a line delta saves %zu bytes; splitting line deltas at most %zu bytes\n",
        black_lc_saving, split_total);
    std::printf("lower bound over those: %zu bytes of records\n", made - black_lc_saving - split_total);
    return 0;
}
