// Arbitrary bytes as a whole file, read through the reader's lower level and
// decoded record by record the way tarnwick-tool check walks an animation:
// the header, then every record until one is short or damaged, then back to
// the second record once, as each pass of the playback loop starts there.
// The bytes go into a memory file that the headless machine opens by name.
// An FLC header is read as tarnwick-tool reads it: records from the first
// frame's offset, frames decoded onto a canvas of the file's size (up to
// 1024 x 1024 here, to keep each input quick), other records passed over.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fli/decoder.h"
#include "fli/deep_pixels.h"
#include "fli/reader.h"
#include "fli/vga_screen.h"
#include "fuzz_common.h"
#include "memory_file.h"
#include "platform/files.h"

namespace {

// Reads and decodes one record; false when it is short or damaged.
bool next_record(std::uint16_t handle, std::uint8_t* buffer) {
    std::int32_t size = 0;
    tw::fuzz::unpoison(buffer);
    const tw::RecordStatus status = tw::fetch_record(handle, buffer, &size);
    if (status != tw::RecordStatus::ok) return false;
    if (size < tw::FRAME_SIZE_MIN || size > tw::FRAME_SIZE_MAX) std::abort();  // the reader's own test
    tw::fuzz::poison_tail(buffer, static_cast<std::size_t>(size));
    tw::decode_frame(&tw::screen, buffer, static_cast<std::uint32_t>(size), 1);
    return true;
}

void ignore_note(void*, tw::Note, std::uint32_t, std::uint32_t) {}

void read_flc(std::uint16_t handle, const tw::FliHeader& header, std::int64_t file_size) {
    using namespace tw;
    const FlcHeaderStatus status = test_flc_header(header);
    if (status != FlcHeaderStatus::ok && status != FlcHeaderStatus::deep) return;
    const std::uint16_t w = header_width(header);
    const std::uint16_t h = header_height(header);
    if (std::uint32_t{w} * h > 1024U * 1024U) return;
    // Deep colour: pixels of 2 or 3 bytes and their chunk table.
    const unsigned bpp = status == FlcHeaderStatus::deep ? deep_pixel_bytes(header_depth(header)) : 1;
    const ChunkTable& table = bpp == 3 ? DEEP24_CHUNKS : bpp == 2 ? DEEP16_CHUNKS : FLC_CHUNKS;
    const auto row = static_cast<std::uint16_t>(w * bpp);
    std::vector<std::uint8_t> pixels(std::size_t{row} * h, 0);
    std::vector<std::uint8_t> colors(768, 0);
    VideoScreen canvas{0, 0, w, h, row, pixels.data(), colors.data(), std::uint32_t{row} * h};
    const NoteSink sink{ignore_note, nullptr};
    const std::uint64_t limit = flc_record_limit(header);
    std::int64_t at = flc_first_frame(header);
    if (at < static_cast<std::int64_t>(FLI_HEADER_SIZE) || at >= file_size) at = FLI_HEADER_SIZE;
    if (file_seek(handle, static_cast<std::int32_t>(at), 0) != at) return;
    // Each record moves on by 16 bytes or more, so this ends.
    for (;;) {
        std::uint8_t head[FRAME_HEADER_SIZE];
        const auto want = static_cast<std::int32_t>(FRAME_HEADER_SIZE);
        if (file_transfer(handle, head, want, DOS_READ) < want) return;
        std::uint32_t size = 0;
        const FlcRecordStatus kind = test_flc_record_header(head, limit, &size);
        if (kind == FlcRecordStatus::damaged || size > file_size - at) return;
        // The record in a block of its own size: a read past it is caught.
        std::vector<std::uint8_t> record(size);
        std::copy(head, head + FRAME_HEADER_SIZE, record.begin());
        const auto rest = static_cast<std::int32_t>(size - FRAME_HEADER_SIZE);
        if (file_transfer(handle, record.data() + FRAME_HEADER_SIZE, rest, DOS_READ) < rest) return;
        if (kind == FlcRecordStatus::frame) walk_frame(table, &canvas, record.data(), size, 0, &sink);
        at += size;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tw;
    const fuzz::MemoryFile& f = fuzz::memory_file();
    fuzz::fill(f, data, size);
    fuzz::reset_state();
    std::uint8_t* buffer = fuzz::player_frame_buffer();

    const std::uint16_t handle = file_open(f.name, 0);
    if (handle == 0) std::abort();
    FliHeader header{};
    const HeaderStatus status = read_header(handle, &header);
    if (status == HeaderStatus::not_fli && is_later_flic(header_magic(header))) {
        read_flc(handle, header, static_cast<std::int64_t>(size));
    } else if (status == HeaderStatus::ok && next_record(handle, buffer)) {
        const std::int32_t second = file_seek(handle, 0, 1);
        // Records follow until one fails; a file of n bytes holds fewer than
        // n / 16 of them, so this ends.
        while (next_record(handle, buffer)) {
        }
        if (second >= 0 && file_seek(handle, second, 0) == second) next_record(handle, buffer);
    }
    file_close(handle);
    fuzz::unpoison(buffer);
    fuzz::check_dac_matches_color_map();
    return 0;
}
