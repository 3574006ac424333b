// The sound of a file with sound blocks through SDL2's audio: one stream of
// 8-bit unsigned mono samples at the file's rate (SDL converts it to what the
// device takes), fed from the viewer's samples by SDL's audio thread, which
// waits on the device between buffers. The samples handed to the device so
// far, less what it holds, are the clock the pictures follow.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace tw {

struct DeskSound {
    SDL_AudioDeviceID device = 0;
    int buffer = 0;  // samples a buffer of the device
    std::uint32_t rate = 0;
    const std::vector<std::uint8_t>* samples = nullptr;
    // Written by the audio thread under the device's lock.
    std::uint64_t next = 0;           // the next sample to hand on
    std::uint64_t handed = 0;         // samples handed on since the last restart (silence past the end too)
    std::uint64_t handed_before = 0;  // handed before the last buffer
    std::uint64_t buffer_ns = 0;      // when the last buffer was asked for (the caller's clock)
    bool playing = false;
};

// Opens the device for the samples (kept by pointer) at rate, paused. False
// when there is no audio device: the file then plays on the clock.
bool desk_sound_open(DeskSound& s, const std::vector<std::uint8_t>* samples, std::uint32_t rate);
void desk_sound_close(DeskSound& s);
// Plays from sample `from` on, the count of samples played starting at 0.
void desk_sound_restart(DeskSound& s, std::uint64_t from);
void desk_sound_play(DeskSound& s, bool on);
// The samples played since the last restart as of now_ns (the buffers handed
// on, less the one the device holds, and the time since the last one), or -1
// when the sound is not playing.
std::int64_t desk_sound_played(DeskSound& s, std::int64_t now_ns);

}  // namespace tw
