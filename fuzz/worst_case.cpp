// Builds the costliest frame records known to the project and times how long
// decode_frame takes for each on the headless machine, as the player decodes
// them (in a 65,058-byte frame_buffer, shown); and the costliest FLC records
// of up to 65,041 bytes of chunks, on canvases of their size up to 8192 x 8192,
// as tarnwick-tool decodes them. Prints one line per record and
// exits 1 when any takes longer than the budget (default 100 ms; Esc is only
// polled between frames, so a frame must never take long). Files named after
// the budget are timed too, each as one record (the first 65,058 bytes), and
// the slowest of them is reported: a fuzz corpus, for instance.
//   fuzz_worst_case [BUDGET_MS [RECORD...]]
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fli/decoder.h"
#include "fli/deep_pixels.h"
#include "fli/format.h"
#include "fli/vga_screen.h"
#include "fli/writer.h"
#include "platform/host/headless_machine.h"
#include "platform/machine.h"

namespace {

using namespace tw::fliw;

constexpr std::size_t BODY_MAX = tw::FRAME_SIZE_MAX - tw::FRAME_HEADER_SIZE;  // 65,041 bytes of chunks

std::uint64_t now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000U + static_cast<std::uint64_t>(ts.tv_nsec);
}

Bytes record_of(const Bytes& body, std::size_t chunks) {
    const auto count = static_cast<std::int16_t>(std::min<std::size_t>(chunks, 32767));
    return frame_raw(static_cast<std::int32_t>(body.size() + 16), 0xF1FA, count, body);
}

// A chunk repeated as often as it fits.
Bytes flood(const Bytes& unit, std::size_t chunks_per_unit, std::size_t* chunks) {
    Bytes body;
    *chunks = 0;
    while (body.size() + unit.size() <= BODY_MAX) {
        append(body, unit);
        *chunks += chunks_per_unit;
    }
    return body;
}

// FLI_BRUN lines of 255 packets each repeating a byte 127 times, as many as fit.
Bytes brun_max_fill(std::size_t room) {
    Bytes p;
    while (p.size() + 511 <= room) {
        p.push_back(255);
        for (int k = 0; k < 255; ++k) {
            p.push_back(127);
            p.push_back(static_cast<std::uint8_t>(k));
        }
    }
    return p;
}

// FLI_LC: 65,535 lines from line 0, each of 255 packets filling 128 pixels.
Bytes lc_max_fill(std::size_t room) {
    Bytes p;
    append_u16(p, 0);
    append_u16(p, 65535);
    while (p.size() + 766 <= room) {
        p.push_back(255);
        for (int k = 0; k < 255; ++k) {
            p.push_back(0);
            p.push_back(0x80);
            p.push_back(static_cast<std::uint8_t>(k));
        }
    }
    return p;
}

// FLI_COLOR: 65,535 packets of one colour each (only as many as fit are there).
Bytes color_many_packets(std::size_t room) {
    Bytes p;
    append_u16(p, 65535);
    while (p.size() + 5 <= room) {
        p.insert(p.end(), {0, 1, 1, 2, 3});
    }
    return p;
}

// FLI_COLOR: packets of 256 colours each.
Bytes color_full_packets(std::size_t room) {
    Bytes p;
    append_u16(p, 65535);
    while (p.size() + 770 <= room) {
        p.push_back(0);
        p.push_back(0);
        p.insert(p.end(), 768, 33);
    }
    return p;
}

struct Case {
    std::string name;
    Bytes record;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    std::size_t n = 0;
    const std::size_t payload_room = BODY_MAX - 6;

    Bytes body = flood(chunk(13, {}), 1, &n);
    out.push_back({"FLI_BLACK x" + std::to_string(n) + " (6-byte chunks)", record_of(body, n)});

    // Chunks of size 2, 2, 13 whose headers overlap: three FLI_BLACK in 17 bytes.
    const Bytes overlapped = {2, 0, 2, 0, 13, 0, 13, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0};
    body = flood(overlapped, 3, &n);
    out.push_back({"FLI_BLACK x" + std::to_string(n) + " (overlapping headers)", record_of(body, n)});

    // FLI_BLACK then a one-pixel FLI_COPY, again and again.
    Bytes pair = chunk(13, {});
    append(pair, chunk(16, {7}));
    body = flood(pair, 2, &n);
    out.push_back({"FLI_BLACK + 1-byte FLI_COPY x" + std::to_string(n / 2), record_of(body, n)});

    // The same pair in 9 bytes: an FLI_BLACK of size 2 whose type is the high
    // word of the size of the FLI_COPY that starts 2 bytes in.
    const Bytes pair_overlapped = {2, 0, 7, 0, 13, 0, 16, 0, 7};
    body = flood(pair_overlapped, 2, &n);
    out.push_back({"FLI_BLACK + 1-byte FLI_COPY x" + std::to_string(n / 2) + " (overlapping headers)",
                   record_of(body, n)});

    // FLI_BLACK then a one-pixel FLI_BRUN.
    pair = chunk(13, {});
    append(pair, chunk(15, {1, 1, 9}));
    body = flood(pair, 2, &n);
    out.push_back({"FLI_BLACK + 1-pixel FLI_BRUN x" + std::to_string(n / 2), record_of(body, n)});

    out.push_back({"FLI_BRUN max fill, 1 chunk", frame({chunk(15, brun_max_fill(payload_room))})});
    out.push_back({"FLI_BRUN max fill, size low 16 bits 0, count 32767",
                   record_of(chunk_sized(15, brun_max_fill(payload_room), 0x10000), 32767)});
    out.push_back({"FLI_LC max fill, 1 chunk", frame({chunk(12, lc_max_fill(payload_room))})});
    out.push_back({"FLI_LC max fill, size low 16 bits 0, count 32767",
                   record_of(chunk_sized(12, lc_max_fill(payload_room), 0x10000), 32767)});
    out.push_back(
        {"FLI_COLOR 65535 one-colour packets", frame({chunk(11, color_many_packets(payload_room))})});
    out.push_back({"FLI_COLOR 65535 packets, size low 16 bits 0, count 32767",
                   record_of(chunk_sized(11, color_many_packets(payload_room), 0), 32767)});
    out.push_back({"FLI_COLOR 256-colour packets", frame({chunk(11, color_full_packets(payload_room))})});
    out.push_back({"FLI_COPY 64000, size low 16 bits 0, count 32767",
                   record_of(chunk_sized(16, Bytes(64000, 5), 0x10000), 32767)});

    // 32,767 chunks of an unknown type, two bytes apart: the walk itself.
    body.assign(BODY_MAX, 0);
    for (std::size_t i = 0; i + 1 < BODY_MAX; i += 2) body[i] = 2;
    out.push_back({"unknown type, 2-byte steps, count 32767", record_of(body, 32767)});

    // FLI_LC chunks of one line with 255 fills each, back to back.
    Bytes lc = {0, 0, 1, 0, 255};
    for (int k = 0; k < 255; ++k) lc.insert(lc.end(), {0, 0x80, static_cast<std::uint8_t>(k)});
    body = flood(chunk(12, lc), 1, &n);
    out.push_back({"FLI_LC 1-line chunks x" + std::to_string(n), record_of(body, n)});
    return out;
}

// ---- FLC records, onto canvases of their file's size ----

struct FlcCase {
    std::string name;
    std::uint16_t width;
    std::uint16_t height;
    Bytes record;
    std::uint16_t bytes_a_pixel = 1;  // 2 or 3: a deep-colour picture and its chunk table
};

// DELTA_FLC lines of opcode words alone, as many as fit.
Bytes delta_words(std::uint16_t lines, std::uint16_t word, std::size_t room) {
    Bytes p;
    append_u16(p, lines);
    while (p.size() + 2 <= room) append_u16(p, word);
    return p;
}

// DELTA_FLC: 65,535 lines, each of as many repeat packets of 128 words as fit
// in its share.
Bytes delta_max_fill(std::size_t room, std::uint16_t packets_a_line) {
    Bytes p;
    append_u16(p, 65535);
    while (p.size() + 2 + 4 * std::size_t{packets_a_line} <= room) {
        append_u16(p, packets_a_line);
        for (int k = 0; k < packets_a_line; ++k) p.insert(p.end(), {0, 0x80, 1, 2});
    }
    return p;
}

std::vector<FlcCase> flc_cases() {
    std::vector<FlcCase> out;
    const std::size_t room = BODY_MAX - 6;
    out.push_back({"DELTA_FLC 65535 lines, last-pixel opcodes", 319, 200,
                   frame({chunk(tw::DELTA_FLC, delta_words(65535, 0x8001, room))})});
    out.push_back({"DELTA_FLC 65535 lines of skips of 1", 320, 200,
                   frame({chunk(tw::DELTA_FLC, delta_words(65535, 0xFFFF, room))})});
    out.push_back({"DELTA_FLC 65535 lines of 0 packets", 320, 200,
                   frame({chunk(tw::DELTA_FLC, delta_words(65535, 0, room))})});
    out.push_back({"DELTA_FLC max fill, 255 packets a line", 320, 200,
                   frame({chunk(tw::DELTA_FLC, delta_max_fill(room, 255))})});
    out.push_back({"DELTA_FLC max fill, 4096 packets a line", 8192, 8192,
                   frame({chunk(tw::DELTA_FLC, delta_max_fill(room, 4096))})});
    // The malformed-corpus test's hostile DELTA_FLC chunks on the largest
    // canvas: line skips far past the picture before a repeat over 65,535
    // lines, then a line count of 65,535 and nothing but last-pixel opcodes.
    const Bytes skips =
        delta_flc_raw({FlcLine{{16384, 16384, 16384}, 7, {FlcPacket{0, -128, {1, 2}}}}}, 65535);
    Bytes opcodes(40000, 0x80);
    opcodes[0] = 0xFF;
    opcodes[1] = 0xFF;
    out.push_back({"DELTA_FLC skips past, last-pixel opcodes", 8192, 8192,
                   frame({chunk(tw::DELTA_FLC, skips), chunk(tw::DELTA_FLC, opcodes)})});
    Bytes brun;
    while (brun.size() + 2 <= room) brun.insert(brun.end(), {0, 7});  // packets of no pixels
    out.push_back({"FLI_BRUN by width, empty packets", 8192, 8192, frame({chunk(15, brun)})});
    out.push_back({"FLI_BRUN by width, max fill", 8192, 8192, frame({chunk(15, brun_max_fill(room))})});
    out.push_back({"COLOR_256 65535 one-colour packets", 320, 200,
                   frame({chunk(tw::COLOR_256, color_many_packets(room))})});
    std::size_t n = 0;
    Bytes pair = chunk(13, {});
    append(pair, chunk(16, {7}));
    const Bytes body = flood(pair, 2, &n);
    out.push_back({"FLI_BLACK + 1-byte FLI_COPY x" + std::to_string(n / 2), 8192, 8192, record_of(body, n)});
    // FLI_BLACK then a one-line FLI_LC at the bottom, again and again.
    Bytes lc = {0xFF, 0x1F, 1, 0, 1, 0, 0x80, 9};  // line 8191: one fill of 128
    pair = chunk(13, {});
    append(pair, chunk(12, lc));
    const Bytes lc_body = flood(pair, 2, &n);
    out.push_back({"FLI_BLACK + 1-line FLI_LC x" + std::to_string(n / 2), 8192, 8192, record_of(lc_body, n)});
    out.push_back({"FLI_BLACK and a short FLI_COPY on 8192 x 8192", 8192, 8192,
                   frame({chunk(13, {}), chunk(16, Bytes(room - 12, 3))})});
    // Deep colour: repeats of 128 pixels of 3 bytes as tight as they pack,
    // in the line delta and in DTA_BRUN, and clears between one-pixel runs.
    Bytes deep_delta;
    append_u16(deep_delta, 65535);
    while (deep_delta.size() + 2 + 5 * 4096 <= room) {
        append_u16(deep_delta, 4096);
        for (int k = 0; k < 4096; ++k) deep_delta.insert(deep_delta.end(), {0, 0x80, 1, 2, 3});
    }
    out.push_back({"deep 24: DELTA_FLC max fill, 4096 packets a line", 8192, 8192,
                   frame({chunk(tw::DTA_LC, deep_delta)}), 3});
    Bytes deep_brun;
    while (deep_brun.size() + 4 <= room) deep_brun.insert(deep_brun.end(), {0x7F, 1, 2, 3});
    out.push_back({"deep 24: DTA_BRUN max fill", 8192, 8192, frame({chunk(tw::DTA_BRUN, deep_brun)}), 3});
    pair = chunk(13, {});
    append(pair, chunk(tw::DTA_BRUN, {1, 1, 9, 9}));
    const Bytes deep_body = flood(pair, 2, &n);
    out.push_back({"deep 16: FLI_BLACK + 1-pixel DTA_BRUN x" + std::to_string(n / 2), 8192, 8192,
                   record_of(deep_body, n), 2});
    return out;
}

void ignore_note(void*, tw::Note, std::uint32_t, std::uint32_t) {}

// The best of three decodes of an FLC record on a canvas of its size, with the
// notes the tool asks for, in milliseconds.
double time_flc_record(const FlcCase& c) {
    const auto row = static_cast<std::uint16_t>(c.width * c.bytes_a_pixel);
    std::vector<std::uint8_t> pixels(std::size_t{row} * c.height, 0);
    std::vector<std::uint8_t> colors(768, 0);
    tw::VideoScreen canvas{
        0, 0, c.width, c.height, row, pixels.data(), colors.data(), std::uint32_t{row} * c.height};
    const tw::ChunkTable& table = c.bytes_a_pixel == 3   ? tw::DEEP24_CHUNKS
                                  : c.bytes_a_pixel == 2 ? tw::DEEP16_CHUNKS
                                                         : tw::FLC_CHUNKS;
    const tw::NoteSink sink{ignore_note, nullptr};
    double best = 1e30;
    for (int run = 0; run < 3; ++run) {
        const std::uint64_t t0 = now_ns();
        tw::walk_frame(table, &canvas, c.record.data(), static_cast<std::uint32_t>(c.record.size()), 0,
                       &sink);
        best = std::min(best, static_cast<double>(now_ns() - t0) / 1e6);
    }
    return best;
}

// The best of five decodes of a record, in milliseconds.
double time_record(std::uint8_t* buffer, const Bytes& record) {
    const std::size_t held = std::min<std::size_t>(record.size(), tw::FRAME_BUFFER_SIZE);
    std::memcpy(buffer, record.data(), held);
    double best = 1e30;
    for (int run = 0; run < 5; ++run) {
        tw::headless_reset();
        const std::uint64_t t0 = now_ns();
        tw::decode_frame(&tw::screen, buffer, static_cast<std::uint32_t>(held), 1);
        best = std::min(best, static_cast<double>(now_ns() - t0) / 1e6);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double budget_ms = argc > 1 ? std::atof(argv[1]) : 100.0;
    std::vector<std::uint8_t> frame_buffer(tw::FRAME_BUFFER_SIZE);
    std::uint8_t* buffer = frame_buffer.data();
    bool over = false;
    double worst = 0;
    for (const Case& c : cases()) {
        if (c.record.size() > tw::FRAME_SIZE_MAX) {
            std::printf("%-60s  does not fit (%zu bytes)\n", c.name.c_str(), c.record.size());
            return 2;
        }
        const double best = time_record(buffer, c.record);
        worst = std::max(worst, best);
        if (best > budget_ms) over = true;
        std::printf("%-60s %6zu bytes  %9.3f ms\n", c.name.c_str(), c.record.size(), best);
    }
    for (const FlcCase& c : flc_cases()) {
        const double best = time_flc_record(c);
        worst = std::max(worst, best);
        if (best > budget_ms) over = true;
        char name[96];
        std::snprintf(name, sizeof name, "%s (%u x %u)", c.name.c_str(), c.width, c.height);
        std::printf("%-60s %6zu bytes  %9.3f ms\n", name, c.record.size(), best);
    }
    double slowest = -1;
    std::string slowest_name;
    for (int i = 2; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const Bytes record((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const double ms = time_record(buffer, record);
        if (ms > slowest) {
            slowest = ms;
            slowest_name = argv[i];
        }
    }
    if (argc > 2) {
        std::printf("slowest of %d files: %s, %.3f ms\n", argc - 2, slowest_name.c_str(), slowest);
        worst = std::max(worst, slowest);
        if (slowest > budget_ms) over = true;
    }
    std::printf("worst: %.3f ms (budget %.0f ms)\n", worst, budget_ms);
    return over ? 1 : 0;
}
