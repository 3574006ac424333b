// The animation's clock. FLI speeds count the player's tick: the timer runs at
// 1,193,182 / 16,962 interrupts a second (1/70.344 s, about 14.216 ms). FLC
// speeds count milliseconds.
#pragma once

#include <cstdint>
#include <numeric>
#include <string>

#include "platform/machine.h"

namespace tw {

inline constexpr std::int64_t TIMER_HZ = TIMER_INPUT_HZ;
inline constexpr std::int64_t TICK_DIVISOR = FAST_TIMER_DIVISOR;

// A speed below 1 makes the player show pictures as fast as the display
// refreshes; for timing that is taken as one tick.
inline std::int64_t timed_speed(std::int16_t speed) { return speed < 1 ? 1 : speed; }

inline double ms_per_picture(std::int16_t speed) {
    return static_cast<double>(timed_speed(speed) * TICK_DIVISOR) * 1000.0 / static_cast<double>(TIMER_HZ);
}
inline double pictures_per_second(std::int16_t speed) {
    return static_cast<double>(TIMER_HZ) / static_cast<double>(timed_speed(speed) * TICK_DIVISOR);
}
// The exact frame rate as a reduced fraction "num/den", as ffmpeg takes it.
inline std::string frame_rate_fraction(std::int16_t speed) {
    const std::int64_t den = timed_speed(speed) * TICK_DIVISOR;
    const std::int64_t g = std::gcd(TIMER_HZ, den);
    return std::to_string(TIMER_HZ / g) + "/" + std::to_string(den / g);
}
// Time from the start to the start of picture n, in hundredths of a second,
// rounded to the nearest: delays taken as differences of these carry the
// rounding error on, so the total matches the animation's.
inline std::int64_t centiseconds_at(std::int64_t n, std::int16_t speed) {
    return (n * timed_speed(speed) * TICK_DIVISOR * 100 + TIMER_HZ / 2) / TIMER_HZ;
}

// The time from one picture to the next as an exact fraction of a second,
// num / den.
struct Period {
    std::int64_t num = 1;
    std::int64_t den = 1;
};
inline Period fli_period(std::int16_t speed) { return {timed_speed(speed) * TICK_DIVISOR, TIMER_HZ}; }
// A speed of 0 ms asks for pictures as fast as they come; for timing that is
// taken as 1 ms.
inline Period flc_period(std::uint32_t ms) { return {ms < 1 ? 1 : static_cast<std::int64_t>(ms), 1000}; }

inline double ms_per_picture(Period p) {
    return static_cast<double>(p.num) * 1000.0 / static_cast<double>(p.den);
}
inline double pictures_per_second(Period p) {
    return static_cast<double>(p.den) / static_cast<double>(p.num);
}
inline std::string frame_rate_fraction(Period p) {
    const std::int64_t g = std::gcd(p.den, p.num);
    return std::to_string(p.den / g) + "/" + std::to_string(p.num / g);
}
inline std::int64_t centiseconds_at(std::int64_t n, Period p) {
    return (n * p.num * 100 + p.den / 2) / p.den;
}

// A time from the start as an exact fraction of a second, num / den: the
// periods of the pictures before it added up, each picture's own where they
// differ. Pictures of one period come to exactly n times it, so their
// hundredths are those of centiseconds_at.
struct Elapsed {
    std::int64_t num = 0;
    std::int64_t den = 1;
};
inline void elapse(Elapsed& t, Period p) {
    const std::int64_t g = std::gcd(t.den, p.den);
    const std::int64_t den = t.den / g * p.den;
    std::int64_t num = t.num * (den / t.den) + p.num * (den / p.den);
    const std::int64_t r = std::gcd(num, den);
    t.num = num / r;
    t.den = den / r;
}
inline std::int64_t centiseconds(const Elapsed& t) { return (t.num * 100 + t.den / 2) / t.den; }
inline double seconds(const Elapsed& t) { return static_cast<double>(t.num) / static_cast<double>(t.den); }

}  // namespace tw
