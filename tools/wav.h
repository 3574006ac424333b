// The WAV file of 'sound': 8-bit unsigned mono samples at a rate, made whole
// in memory. The command line has libsndfile write it (wav_sndfile.cpp); the
// web page's module, which holds no sound library, writes the same bytes
// itself (web_tool.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tw::tool {

// The samples as 'sound' gathers them from a scan's sound sink: every
// block's, at the first rate that is not 0.
struct GatheredSound {
    std::vector<std::uint8_t> samples;
    std::uint16_t rate = 0;
};

inline void gather_sound(void* context, const std::uint8_t* samples, std::size_t count, std::uint16_t rate) {
    auto& g = *static_cast<GatheredSound*>(context);
    if (g.rate == 0) g.rate = rate;
    g.samples.insert(g.samples.end(), samples, samples + count);
}

// The WAV of the samples at rate into wav; false with *why.
bool make_wav(const std::vector<std::uint8_t>& samples, std::uint16_t rate, std::vector<std::uint8_t>& wav,
              std::string* why);

}  // namespace tw::tool
