// Arbitrary bytes as a whole file, read by tarnwick-tool's reader (the
// shared library's scan) as check and the exports read it: the header, every record
// and the sound blocks beside them, the bytes after the ring frame, each
// picture taken as the exports take it, the samples handed to a sink. The
// bytes go into a memory file that the scan opens by name.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "memory_file.h"
#include "shared/scan.h"

namespace {

// The samples handed on: each is read, so that a piece outside the window
// is caught, and their count must not pass the bytes of the file.
struct Heard {
    std::uint64_t count = 0;
    unsigned sum = 0;
};

void hear(void* context, const std::uint8_t* samples, std::size_t count, std::uint16_t /*rate*/) {
    auto& h = *static_cast<Heard*>(context);
    for (std::size_t i = 0; i < count; ++i) h.sum += samples[i];
    h.count += count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    using tw::fuzz::fill;
    using tw::fuzz::memory_file;
    using tw::fuzz::MemoryFile;
    const MemoryFile& f = memory_file();
    fill(f, data, size);
    // Pictures of up to 1024 x 1024 here, to keep each input quick.
    if (size >= 12 && static_cast<std::uint32_t>(data[8] | (data[9] << 8)) *
                              static_cast<std::uint32_t>(data[10] | (data[11] << 8)) >
                          1024U * 1024U)
        return 0;
    static Scan scan;
    Heard heard;
    scan.sound_sink = SoundSink{hear, &heard};
    // As an export reads: the records' delays read ahead at open.
    scan.timed_export = true;
    // Every other input is read as make reads it, keeping what is no
    // picture: never more bytes than the file holds.
    scan.keep = size % 2 == 1;
    if (scan_open(scan, f.name)) {
        for (;;) {
            const Step step = scan_next(scan);
            if (scan.kept_blocks.size() > size || scan.kept_chunks.size() > size) std::abort();
            if (step == Step::end) {
                scan_trailing(scan);
                break;
            }
            if (step == Step::failed) break;
            const PictureView view = scan_picture(scan);
            if (view.width <= 0 || view.height <= 0) std::abort();
        }
        scan_close(scan);
    }
    if (heard.count > size || (heard.count != scan.sound.samples && scan.status == FileStatus::ok))
        std::abort();
    (void)variant_line(scan);
    (void)warning_lines(scan);
    (void)scan_period(scan);
    (void)delays_line(scan);
    (void)picture_times(scan);
    for (std::int32_t n = 1; n <= scan.pictures; ++n) {
        const Period p = picture_period(scan, n);
        if (p.num < 1 || p.den < 1) std::abort();
    }
    // The delays read ahead are those that a reading of every record finds.
    if (scan.delays.read_ahead) {
        static Scan whole;
        if (scan_open(whole, f.name)) scan_all(whole);
        if (whole.delays.fields != scan.delays.fields) std::abort();
    }
    return 0;
}
