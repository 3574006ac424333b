// Measures what one present of the SDL2 machine costs: converting video
// memory through the DAC, uploading the 320 x 200 picture and presenting the
// scaled window. Run it where the player runs (a desktop, or Xvfb).
#include <SDL.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/host/sdl_machine.h"
#include "platform/machine.h"

namespace {

double clock_ms(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

// Takes the number of rounds as an optional first argument, 500 without one.
int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
    tw::machine_set_video_mode(tw::VIDEO_MODE_13H);
    // Setting the mode returns nothing; when no window opens the old mode stays, so reading it
    // back is the test.
    if (tw::machine_get_video_mode() != tw::VIDEO_MODE_13H) {
        std::puts("no window");
        return 1;
    }
    SDL_RendererInfo info{};
    // SDL numbers windows from 1, which finds the machine's window without a handle from it. If
    // the lookup fails, only this report line is lost.
    SDL_Window* window = SDL_GetWindowFromID(1);
    if (window != nullptr && SDL_GetRendererInfo(SDL_GetRenderer(window), &info) == 0) {
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(window, &w, &h);
        std::printf("renderer %s, window %dx%d\n", info.name, w, h);
    }
    tw::machine_port_write(tw::PORT_DAC_WRITE_INDEX, 0);
    // 256 colours of three components each; the cast wraps the values to a byte.
    for (int i = 0; i < 768; ++i) tw::machine_port_write(tw::PORT_DAC_DATA, static_cast<std::uint8_t>(i * 7));
    std::vector<double> costs;
    const double cpu_start = clock_ms(CLOCK_PROCESS_CPUTIME_ID);
    const double thread_start = clock_ms(CLOCK_THREAD_CPUTIME_ID);
    for (int r = 0; r < rounds; ++r) {
        // Every byte differs from the round before, so no present repeats a picture. The filling
        // stays outside the wall time but inside both CPU totals.
        for (std::uint32_t p = 0; p < tw::SCREEN_BYTES; ++p)
            tw::video_memory[p] = static_cast<std::uint8_t>(p + r);
        const double start = clock_ms(CLOCK_MONOTONIC);
        // Called directly, this presents at once, with neither the wait for a retrace nor the
        // check for changes.
        tw::sdl_machine_present();
        costs.push_back(clock_ms(CLOCK_MONOTONIC) - start);
    }
    const double cpu = clock_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu_start;
    const double thread_cpu = clock_ms(CLOCK_THREAD_CPUTIME_ID) - thread_start;
    std::printf("main thread CPU %.3f ms a present\n", thread_cpu / rounds);
    // The median and p90 are read by index, which needs sorted costs: entries 250 and 450 of 500.
    std::sort(costs.begin(), costs.end());
    double sum = 0;
    for (const double c : costs) sum += c;
    std::printf(
        "presents %d: wall mean %.3f ms, median %.3f ms, p90 %.3f ms; CPU %.3f ms a present"
        " (all threads, including filling video memory)\n",
        rounds, sum / rounds, costs[costs.size() / 2], costs[costs.size() * 9 / 10], cpu / rounds);
    // Leaving mode 13h closes the window.
    tw::machine_set_video_mode(tw::VIDEO_MODE_TEXT);
    return 0;
}
