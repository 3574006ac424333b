// Arbitrary bytes as a whole file, through the viewer's reading path as the
// desktop program and the page drive it (view_path.h): the index built to its
// end, every picture gone to in a shuffled order and back, forward across the
// ring frame, the controls pressed; each picture before the damage must be a
// straight reading's. The bytes go into a memory file opened by name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "memory_file.h"
#include "view_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tw::fuzz::fill;
    using tw::fuzz::memory_file;
    using tw::fuzz::MemoryFile;
    const MemoryFile& f = memory_file();
    fill(f, data, size);
    // Pictures of up to 1024 x 1024 here (the width and height words of the
    // FLIC header and of the games' 12-byte one), to keep each input quick.
    if (size >= 12 && static_cast<std::uint32_t>(data[8] | (data[9] << 8)) *
                              static_cast<std::uint32_t>(data[10] | (data[11] << 8)) >
                          1024U * 1024U)
        return 0;
    tw::fuzz::ViewPathOptions options;
    // The order of the pictures and of the controls follows from the bytes,
    // so that a finding replays.
    std::uint32_t seed = 2166136261U;
    for (std::size_t i = 0; i < size; ++i) seed = (seed ^ data[i]) * 16777619U;
    options.seed = seed;
    options.max_gos = 64;
    const tw::fuzz::ViewRun run = tw::fuzz::run_view_path(f.name, options);
    if (!run.fault.empty()) {
        std::fprintf(stderr, "fuzz_view: %s\n", run.fault.c_str());
        std::abort();
    }
    return 0;
}
