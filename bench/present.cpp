// The cost of one present of the desktop back end: the 640x480 screen scaled
// on the CPU (desktop/picture.cpp) into a window over the whole screen and
// handed to the server, X11's shared-memory framebuffer or our Wayland
// buffers, as the program's display thread does.
//
//   strikk_present_bench [PRESENTS]
//
// Prints "server WxH presents N wall_ms W cpu_ms C scale_ms S" per present
// (scale_ms: CPU time of the scaling alone).
#include "picture.h"
#include "wayland.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

namespace {

constexpr int DEFAULT_PRESENTS = 300;
constexpr int SETTLE_MS = 500;

double now_ms(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

} // namespace

int main(int argc, char **argv)
{
    const int presents = argc > 1 ? std::atoi(argv[1]) : DEFAULT_PRESENTS;
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    const char *wayland_display = std::getenv("WAYLAND_DISPLAY");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, wayland_display && *wayland_display ? "wayland,x11" : "x11");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "strikk_present_bench: %s\n", SDL_GetError());
        return 1;
    }

    // a window over the whole screen, borderless (no window manager needed)
    SDL_Rect screen{};
    SDL_GetDisplayBounds(0, &screen);
    SDL_Window *window = SDL_CreateWindow("strikk", 0, 0, screen.w, screen.h,
                                          SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI |
                                              SDL_WINDOW_FULLSCREEN_DESKTOP);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    auto surface_owner = std::make_unique<wayland::Surface>();
    wayland::Surface &surface = *surface_owner;
    const bool on_wayland = SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_WAYLAND;
    if (on_wayland && !surface.open(info.info.wl.display, info.info.wl.surface))
        return 1;
    for (const double until = now_ms(CLOCK_MONOTONIC) + SETTLE_MS; now_ms(CLOCK_MONOTONIC) < until;) {
        SDL_PumpEvents();
        surface.dispatch();
        SDL_Delay(10);
    }

    // presents of a screen that changes every time
    std::vector<std::uint16_t> screen_pixels(picture::PICTURE_W * picture::PICTURE_H);
    picture::Scaler scaler;
    double scale_ms = 0;
    int w = 0, h = 0;
    int shown = 0;
    const double wall0 = now_ms(CLOCK_MONOTONIC), cpu0 = now_ms(CLOCK_PROCESS_CPUTIME_ID);
    for (int i = 0; i < presents; ++i) {
        for (std::size_t k = 0; k < screen_pixels.size(); ++k)
            screen_pixels[k] = static_cast<std::uint16_t>(k * 31 + static_cast<std::size_t>(i));
        const wayland::Draw draw = [&](std::uint32_t *px, int dw, int dh, int pitch, bool intact) {
            const double t = now_ms(CLOCK_THREAD_CPUTIME_ID);
            const picture::Rows rows = scaler.draw(screen_pixels.data(), px, dw, dh, pitch, intact);
            scale_ms += now_ms(CLOCK_THREAD_CPUTIME_ID) - t;
            w = dw;
            h = dh;
            return std::pair{rows.first, rows.end};
        };
        if (on_wayland) {
            int lw = 0, lh = 0;
            SDL_GetWindowSize(window, &lw, &lh);
            // a buffer comes back when the compositor has shown the one after it
            while (!surface.present(lw, lh, draw)) {
                SDL_PumpEvents();
                SDL_Delay(1);
            }
        } else {
            SDL_Surface *s = SDL_GetWindowSurface(window);
            SDL_LockSurface(s);
            draw(static_cast<std::uint32_t *>(s->pixels), s->w, s->h, s->pitch, i > 0);
            SDL_UnlockSurface(s);
            SDL_UpdateWindowSurface(window);
        }
        SDL_PumpEvents();
        ++shown;
    }
    const double wall = now_ms(CLOCK_MONOTONIC) - wall0, cpu = now_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    std::printf("%s %dx%d presents %d wall_ms %.2f cpu_ms %.2f scale_ms %.2f\n", SDL_GetCurrentVideoDriver(), w, h,
                shown, wall / shown, cpu / shown, scale_ms / shown);
    surface_owner.reset();
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
