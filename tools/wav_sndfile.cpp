// The WAV of 'sound' as libsndfile writes it (SF_FORMAT_PCM_U8), into memory
// through its virtual I/O.
#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "wav.h"

namespace tw::tool {
namespace {

// A file in memory for libsndfile to write the WAV into: it goes back to the
// header at the end, which a stream output could not.
struct MemoryFile {
    std::vector<std::uint8_t> bytes;
    sf_count_t at = 0;
};

sf_count_t memory_length(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes.size());
}

sf_count_t memory_seek(sf_count_t offset, int whence, void* user) {
    auto& m = *static_cast<MemoryFile*>(user);
    const sf_count_t base = whence == SEEK_CUR   ? m.at
                            : whence == SEEK_END ? static_cast<sf_count_t>(m.bytes.size())
                                                 : 0;
    if (base + offset < 0) return -1;
    m.at = base + offset;
    return m.at;
}

sf_count_t memory_read(void* to, sf_count_t count, void* user) {
    auto& m = *static_cast<MemoryFile*>(user);
    const auto size = static_cast<sf_count_t>(m.bytes.size());
    const sf_count_t n = m.at >= size ? 0 : std::min(count, size - m.at);
    if (n > 0) std::memcpy(to, m.bytes.data() + m.at, static_cast<std::size_t>(n));
    m.at += n;
    return n;
}

sf_count_t memory_write(const void* from, sf_count_t count, void* user) {
    auto& m = *static_cast<MemoryFile*>(user);
    const auto end = static_cast<std::size_t>(m.at + count);
    if (end > m.bytes.size()) m.bytes.resize(end);
    std::memcpy(m.bytes.data() + m.at, from, static_cast<std::size_t>(count));
    m.at += count;
    return count;
}

sf_count_t memory_tell(void* user) { return static_cast<MemoryFile*>(user)->at; }

}  // namespace

bool make_wav(const std::vector<std::uint8_t>& samples, std::uint16_t rate, std::vector<std::uint8_t>& out,
              std::string* why) {
    MemoryFile wav;
    SF_VIRTUAL_IO io{memory_length, memory_seek, memory_read, memory_write, memory_tell};
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_U8;
    SNDFILE* sf = sf_open_virtual(&io, SFM_WRITE, &info, &wav);
    if (sf == nullptr) {
        *why = sf_strerror(nullptr);
        return false;
    }
    // The samples as stored: unsigned bytes are what an 8-bit WAV holds.
    const auto count = static_cast<sf_count_t>(samples.size());
    const bool written = sf_write_raw(sf, samples.data(), count) == count;
    if (!written) *why = sf_strerror(sf);
    if (sf_close(sf) != 0 && written) {
        *why = "the WAV could not be finished";
        return false;
    }
    if (written) out = std::move(wav.bytes);
    return written;
}

}  // namespace tw::tool
