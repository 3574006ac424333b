// Decoding speed of whole frame records held in memory, through decode_frame
// on the headless machine with show 0 (no retrace wait, no DAC), against a
// plain 64,000-byte memcpy measured in the same run.
//
//   tarnwick_decode_bench [--benchmark_filter=...]
//
// Targets: a full-screen FLI_COPY within 1.5 times the memcpy, a full-screen
// FLI_BRUN within 4 times it. The FLC records (byte run and DELTA_FLC at
// 640 x 480) are decoded onto a canvas of their size, as tarnwick-tool does.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fli/decoder.h"
#include "fli/format.h"
#include "fli/vga_screen.h"
#include "fli/writer.h"
#include "platform/machine.h"

namespace {

using tw::fliw::Bytes;
constexpr int W = tw::fliw::WIDTH;
constexpr int H = tw::fliw::HEIGHT;

// Noisy gradients: diagonal bands of slowly changing colour with every fifth
// pixel or so disturbed, so that the byte-run coding mixes short fills and
// short literal runs on every line.
Bytes noisy_gradients() {
    std::mt19937 rng(12345);
    Bytes p(tw::fliw::PIXELS);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            auto v = static_cast<std::uint8_t>(16 + (x / 6 + y / 5) % 200);
            if (rng() % 5 == 0) v = static_cast<std::uint8_t>(v + 1 + rng() % 3);
            p[static_cast<std::size_t>(y * W + x)] = v;
        }
    }
    return p;
}

// A natural-looking scene: a sky graded by line, hills whose outline follows
// a few sine waves, shaded ground with a little dither, a sun and a house.
Bytes natural_scene() {
    std::mt19937 rng(777);
    Bytes p(tw::fliw::PIXELS);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const double hill = 120 + 18 * std::sin(x / 37.0) + 9 * std::sin(x / 13.0 + 1.0);
            std::uint8_t v = 0;
            if (y < hill) {
                v = static_cast<std::uint8_t>(32 + y / 8);  // sky
                const int dx = x - 250;
                const int dy = y - 40;
                if (dx * dx + dy * dy < 400) v = 15;  // sun
            } else {
                const int shade = static_cast<int>((y - hill) / 6);
                v = static_cast<std::uint8_t>(64 + shade + ((rng() % 7 == 0) ? 1 : 0));  // ground, dithered
            }
            if (x >= 60 && x < 120 && y >= 100 && y < 150)
                v = static_cast<std::uint8_t>((x / 10 + y / 10) % 2 ? 90 : 91);
            p[static_cast<std::size_t>(y * W + x)] = v;
        }
    }
    return p;
}

// A 40 x 40 sprite drawn over a background picture at (x, y).
Bytes with_sprite(Bytes picture, int sx, int sy) {
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            const int dx = x - 20;
            const int dy = y - 20;
            if (dx * dx + dy * dy <= 400) {
                picture[static_cast<std::size_t>((sy + y) * W + sx + x)] =
                    static_cast<std::uint8_t>(200 + (x + y) % 8);
            }
        }
    }
    return picture;
}

Bytes record_of(std::uint16_t type, const Bytes& payload) {
    return tw::fliw::frame({tw::fliw::chunk(type, payload)});
}

// Packets of a byte-run payload, all lines together.
double brun_packets(const Bytes& payload) {
    std::size_t at = 0;
    double packets = 0;
    for (int y = 0; y < H; ++y) {
        const int count = payload[at++];
        packets += count;
        for (int k = 0; k < count; ++k) {
            const auto size = static_cast<std::int8_t>(payload[at++]);
            at += size >= 0 ? 1 : static_cast<std::size_t>(-size);
        }
    }
    return packets;
}

void decode_record(benchmark::State& state, const Bytes& record) {
    const auto length = static_cast<std::uint32_t>(record.size());
    for (auto _ : state) {
        tw::decode_frame(&tw::screen, record.data(), length, 0);
        benchmark::DoNotOptimize(tw::video_memory);
        benchmark::ClobberMemory();
    }
    state.counters["record_bytes"] = static_cast<double>(record.size());
}

void BM_memcpy_64000(benchmark::State& state) {
    const Bytes picture = noisy_gradients();
    for (auto _ : state) {
        std::memcpy(tw::video_memory, picture.data(), picture.size());
        benchmark::DoNotOptimize(tw::video_memory);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64000);
}

void BM_copy_full(benchmark::State& state) {
    decode_record(state, record_of(tw::FLI_COPY, tw::fliw::copy_payload(noisy_gradients())));
}

void decode_brun(benchmark::State& state, const Bytes& picture) {
    const Bytes payload = tw::fliw::brun_payload(picture);
    decode_record(state, record_of(tw::FLI_BRUN, payload));
    state.counters["packets"] = brun_packets(payload);
}

void BM_brun_noisy_gradients(benchmark::State& state) { decode_brun(state, noisy_gradients()); }
void BM_brun_natural_scene(benchmark::State& state) { decode_brun(state, natural_scene()); }

void BM_lc_moving_sprite(benchmark::State& state) {
    const Bytes background = natural_scene();
    const Bytes before = with_sprite(background, 100, 80);
    const Bytes after = with_sprite(background, 104, 82);
    decode_record(state, record_of(tw::FLI_LC, tw::fliw::lc_payload(before, after)));
}

// The first record of a real animation (read in place from the samples
// folder when it is there): a full picture as its maker's program coded it.
void BM_sample_first_record(benchmark::State& state, const char* file) {
    std::ifstream in(std::string(TARNWICK_SAMPLES) + "/" + file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 144) {
        state.SkipWithError("sample animation not found");
        return;
    }
    const auto size = static_cast<std::size_t>(tw::get_u32(bytes.data() + 128));
    if (size < 16 || 128 + size > bytes.size()) {
        state.SkipWithError("sample animation has no whole first record");
        return;
    }
    decode_record(state, Bytes(bytes.begin() + 128, bytes.begin() + 128 + static_cast<std::ptrdiff_t>(size)));
}

// Every record of a real animation in turn, the first picture and the
// changes after it (mostly FLI_LC in the samples): per-packet cost of small
// delta packets as real animations have them.
void BM_sample_all_records(benchmark::State& state, const char* file) {
    std::ifstream in(std::string(TARNWICK_SAMPLES) + "/" + file, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::pair<std::size_t, std::uint32_t>> records;  // offset, size
    for (std::size_t at = 128; at + 16 <= bytes.size();) {
        const std::uint32_t size = tw::get_u32(bytes.data() + at);
        if (size < 16 || at + size > bytes.size()) break;
        records.emplace_back(at, size);
        at += size;
    }
    if (records.empty()) {
        state.SkipWithError("sample animation not found");
        return;
    }
    for (auto _ : state) {
        for (const auto& [at, size] : records) tw::decode_frame(&tw::screen, bytes.data() + at, size, 0);
        benchmark::DoNotOptimize(tw::video_memory);
        benchmark::ClobberMemory();
    }
    state.counters["records"] = static_cast<double>(records.size());
}

// FLC: a 640 x 480 canvas of its own, the noisy gradients and the natural
// scene tiled onto it (their lines longer than 255 packets), walked with the
// FLC table and no notes.
constexpr int FLC_W = 640;
constexpr int FLC_H = 480;

Bytes tiled(const Bytes& picture) {
    Bytes out(static_cast<std::size_t>(FLC_W * FLC_H));
    for (int y = 0; y < FLC_H; ++y) {
        for (int x = 0; x < FLC_W; ++x) {
            out[static_cast<std::size_t>(y * FLC_W + x)] =
                picture[static_cast<std::size_t>((y % H) * W + x % W)];
        }
    }
    return out;
}

void decode_flc_record(benchmark::State& state, const Bytes& record, const Bytes& start) {
    Bytes pixels = start;
    std::vector<std::uint8_t> colors(768, 0);
    tw::VideoScreen canvas{
        0, 0, FLC_W, FLC_H, FLC_W, pixels.data(), colors.data(), static_cast<std::uint32_t>(FLC_W * FLC_H)};
    const auto length = static_cast<std::uint32_t>(record.size());
    for (auto _ : state) {
        tw::walk_frame(tw::FLC_CHUNKS, &canvas, record.data(), length, 0, nullptr);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.counters["record_bytes"] = static_cast<double>(record.size());
}

void BM_flc_brun_noisy_gradients_640x480(benchmark::State& state) {
    const Bytes picture = tiled(noisy_gradients());
    decode_flc_record(state, record_of(tw::FLI_BRUN, tw::fliw::brun_payload(picture, FLC_W, FLC_H)),
                      Bytes(picture.size(), 0));
}

void BM_flc_brun_natural_scene_640x480(benchmark::State& state) {
    const Bytes picture = tiled(natural_scene());
    decode_flc_record(state, record_of(tw::FLI_BRUN, tw::fliw::brun_payload(picture, FLC_W, FLC_H)),
                      Bytes(picture.size(), 0));
}

// Every other line of the noisy gradients changed: DELTA_FLC with line skips,
// word copies and word repeats. Applied again and again to the same canvas,
// which gives the same picture each time.
void BM_flc_delta_noisy_lines_640x480(benchmark::State& state) {
    const Bytes before(static_cast<std::size_t>(FLC_W * FLC_H), 0);
    Bytes after = before;
    const Bytes noisy = tiled(noisy_gradients());
    for (int y = 0; y < FLC_H; y += 2) {
        std::memcpy(after.data() + static_cast<std::size_t>(y * FLC_W),
                    noisy.data() + static_cast<std::size_t>(y * FLC_W), FLC_W);
    }
    decode_flc_record(
        state, record_of(tw::DELTA_FLC, tw::fliw::delta_flc_payload(before, after, FLC_W, FLC_H)), before);
}

BENCHMARK(BM_memcpy_64000);
BENCHMARK(BM_copy_full);
BENCHMARK(BM_brun_noisy_gradients);
BENCHMARK(BM_brun_natural_scene);
BENCHMARK(BM_lc_moving_sprite);
BENCHMARK_CAPTURE(BM_sample_first_record, a_fli, "a.fli");
BENCHMARK_CAPTURE(BM_sample_first_record, intro_fli, "intro.fli");
BENCHMARK_CAPTURE(BM_sample_all_records, a_fli, "a.fli");
BENCHMARK_CAPTURE(BM_sample_all_records, intro_fli, "intro.fli");
BENCHMARK(BM_flc_brun_noisy_gradients_640x480);
BENCHMARK(BM_flc_brun_natural_scene_640x480);
BENCHMARK(BM_flc_delta_noisy_lines_640x480);

}  // namespace

BENCHMARK_MAIN();
