/*
 * Plays 8-bit mono samples through an SDL callback and estimates which sample is heard now. The
 * callback runs on SDL's audio thread and records how much it has handed over and when; once a
 * device is open, the other functions lock it before they touch these counters. A device opens
 * paused and is silent until desk_sound_play. The samples are borrowed and must outlive the
 * device.
 */
#include "desktop/sound.h"

#include <time.h>

#include <algorithm>
#include <cstring>

namespace tw {
namespace {

// The midpoint of unsigned 8-bit samples, which is silence; 0 would be the lowest level.
constexpr std::uint8_t SILENCE = 0x80;
constexpr int BUFFER_SAMPLES = 1024;

std::int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// SDL's audio thread: the next samples, then silence past the end.
void feed(void* context, Uint8* out, int length) {
    auto& s = *static_cast<DeskSound*>(context);
    const auto want = static_cast<std::uint64_t>(length);
    const std::uint64_t total = s.samples != nullptr ? s.samples->size() : 0;
    // The test keeps the unsigned difference from wrapping when `next` is past the end. With 1500
    // samples, 1024 already taken and 1024 wanted, 476 are copied and 548 are silence.
    const std::uint64_t have = s.next < total ? std::min(want, total - s.next) : 0;
    if (have > 0) std::memcpy(out, s.samples->data() + s.next, have);
    if (have < want) std::memset(out + have, SILENCE, want - have);
    s.next += have;
    s.handed_before = s.handed;
    // Silence counts too, so the position runs on after the samples end.
    s.handed += want;
    s.buffer_ns = static_cast<std::uint64_t>(monotonic_ns());
}

}  // namespace

bool desk_sound_open(DeskSound& s, const std::vector<std::uint8_t>* samples, std::uint32_t rate) {
    // Ends any earlier callback before the fields it reads are set anew.
    desk_sound_close(s);
    if (samples == nullptr || samples->empty() || rate == 0) return false;
    if (SDL_WasInit(SDL_INIT_AUDIO) == 0 && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_U8;
    want.channels = 1;
    want.samples = BUFFER_SAMPLES;
    want.callback = feed;
    want.userdata = &s;
    SDL_AudioSpec have{};
    s.samples = samples;
    s.rate = rate;
    s.next = 0;
    s.handed = 0;
    s.handed_before = 0;
    s.buffer_ns = 0;
    // No change allowed: SDL converts the file's samples to the device's.
    s.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (s.device == 0) return false;
    s.buffer = have.samples > 0 ? have.samples : BUFFER_SAMPLES;
    s.playing = false;
    return true;
}

void desk_sound_close(DeskSound& s) {
    // Closing the device stops the callback, so this comes before the samples are let go.
    if (s.device != 0) SDL_CloseAudioDevice(s.device);
    s.device = 0;
    s.samples = nullptr;
    s.playing = false;
}

void desk_sound_restart(DeskSound& s, std::uint64_t from) {
    if (s.device == 0) return;
    // The lock keeps the callback from seeing half of the change. The counters start again at 0,
    // so positions count from the restart and not from the start of the samples.
    SDL_LockAudioDevice(s.device);
    s.next = from;
    s.handed = 0;
    s.handed_before = 0;
    s.buffer_ns = 0;
    SDL_UnlockAudioDevice(s.device);
}

void desk_sound_play(DeskSound& s, bool on) {
    if (s.device == 0 || s.playing == on) return;
    SDL_PauseAudioDevice(s.device, on ? 0 : 1);
    s.playing = on;
}

std::int64_t desk_sound_played(DeskSound& s, std::int64_t now_ns) {
    if (s.device == 0 || !s.playing) return -1;
    SDL_LockAudioDevice(s.device);
    const std::uint64_t before = s.handed_before;
    const std::uint64_t handed = s.handed;
    const std::uint64_t at = s.buffer_ns;
    SDL_UnlockAudioDevice(s.device);
    if (handed == 0) return 0;
    // The device plays the buffer handed before the last while the last one
    // waits: the sample playing now is `before` less a buffer, on by the time
    // since, and never past what the device holds.
    const auto buffer = static_cast<std::uint64_t>(s.buffer);
    const std::int64_t since = std::max<std::int64_t>(0, now_ns - static_cast<std::int64_t>(at));
    const auto moved = static_cast<std::uint64_t>(since * static_cast<std::int64_t>(s.rate) / 1'000'000'000);
    const std::uint64_t low = before > buffer ? before - buffer : 0;
    const std::uint64_t high = handed > buffer ? handed - buffer : 0;
    // With a buffer of 1024, `before` 2048 and `handed` 3072, the range is 1024 to 2048. At 11025
    // Hz, 50 ms add 551 and give 1575; 200 ms would give 3229 and are held at 2048.
    return static_cast<std::int64_t>(std::clamp(low + moved, low, std::max(low, high)));
}

}  // namespace tw
