// The WAV file of 'sound': 8-bit unsigned mono samples at a rate, made whole
// in memory. The command line has libsndfile write it (wav_sndfile.cpp); the
// web page's module, which holds no sound library, writes the same bytes
// itself (web_tool.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw::tool {

// The WAV of the samples at rate into wav; false with *why.
bool make_wav(const std::vector<std::uint8_t>& samples, std::uint16_t rate, std::vector<std::uint8_t>& wav,
              std::string* why);

}  // namespace tw::tool
