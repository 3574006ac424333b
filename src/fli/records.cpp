/*
 * Judges header fields by value alone, before a reader uses a size to read or allocate. FLI
 * records are held to a fixed size range, while FLC records get a limit worked out from the
 * picture's dimensions. That limit takes width, height and depth as they stand, so test_flc_header
 * belongs before it.
 */
#include "fli/records.h"

namespace tw {

// The size is stored before either test, so the caller gets it even for a damaged record.
RecordStatus test_record_header(const std::uint8_t* header, std::int32_t* size) {
    *size = frame_size(header);
    if (frame_magic(header) != FRAME_MAGIC) return RecordStatus::damaged;
    if (*size > FRAME_SIZE_MAX || *size < FRAME_SIZE_MIN) return RecordStatus::damaged;
    return RecordStatus::ok;
}

bool is_later_flic(std::uint16_t magic) {
    if (magic == FLC_MAGIC) return true;
    for (std::uint16_t m : FLIC_MAGICS_OTHER_DEPTH) {
        if (magic == m) return true;
    }
    return false;
}

FlcHeaderStatus test_flc_header(const FliHeader& header) {
    const std::uint16_t depth = header_depth(header);
    const std::uint16_t magic = header_magic(header);
    // Depth 0 passes only under FLC_MAGIC; with FLC_DEEP_MAGIC it ends as other_depth.
    const bool eight = magic == FLC_MAGIC && (depth == FLC_DEPTH || depth == 0);
    const bool deep =
        (magic == FLC_MAGIC || magic == FLC_DEEP_MAGIC) && (depth == 15 || depth == 16 || depth == 24);
    if (!eight && !deep) return FlcHeaderStatus::other_depth;
    const std::uint32_t w = header_width(header);
    const std::uint32_t h = header_height(header);
    if (w == 0 || h == 0 || w > FLC_SIDE_MAX || h > FLC_SIDE_MAX) return FlcHeaderStatus::bad_size;
    return deep ? FlcHeaderStatus::deep : FlcHeaderStatus::ok;
}

std::uint64_t flc_record_limit(const FliHeader& header) {
    const std::uint16_t depth = header_depth(header);
    const std::uint64_t bytes_a_pixel = depth == 24 ? 3 : depth == 15 || depth == 16 ? 2 : 1;
    const std::uint64_t pixels = std::uint64_t{header_width(header)} * header_height(header);
    // A 320 x 200 picture at one byte a pixel gives 2 * 64,000 + 65,536 = 193,536 bytes.
    return 2 * pixels * bytes_a_pixel + 65536;
}

FlcRecordStatus test_flc_record_header(const std::uint8_t* header, std::uint64_t limit, std::uint32_t* size) {
    *size = get_u32(header);
    FlcRecordStatus kind = FlcRecordStatus::damaged;
    switch (frame_magic(header)) {
        case FRAME_MAGIC:
            kind = FlcRecordStatus::frame;
            break;
        case PREFIX_MAGIC:
        case SCRIPT_MAGIC:
        case SEGMENT_TABLE_MAGIC:
        case HUFFMAN_TABLE_MAGIC:
            kind = FlcRecordStatus::not_frame;
            break;
        default:
            return FlcRecordStatus::damaged;
    }
    // Records to pass over meet the same bounds, because a caller steps by this size and one below
    // 16 would end inside the header.
    if (*size < FRAME_HEADER_SIZE || *size > limit) return FlcRecordStatus::damaged;
    return kind;
}

}  // namespace tw
