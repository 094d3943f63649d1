// The display thread, shared by the screen, keyboard and system drivers: it
// owns SDL's video, the window and its events, and presents the screen.
#pragma once

#include "calm.h"
#include "picture.h"
#include "wayland.h"

#include <allegro.h>

#include <SDL.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace desktop {

using picture::PICTURE_H;
using picture::PICTURE_W;

// presents per second when the display does not say its refresh rate
inline constexpr int DEFAULT_REFRESH_HZ = 60;

// what the display thread is asked to do, one command at a time
enum class Command { none, open_full, open_window, close, quit };

// the display thread and what it shares with the drivers
struct Display {
    std::thread thread;
    std::mutex mutex;                // guards the fields below and the command handshake
    std::condition_variable done;
    Command command = Command::none;
    bool command_ok = false;
    bool started = false;
    bool start_ok = false;
    std::string start_error;         // why SDL's video did not start

    std::mutex frame;                // the screen bitmap: held by its writes and by the copy
    BITMAP *screen = nullptr;
    std::atomic<bool> dirty{false};  // the screen changed since the last copy
    std::atomic<bool> woken{false};  // a wake-up is waiting (an event in SDL's queue, or the eventfd)
    Uint32 wake_event = 0;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    int wake_fd = -1;                // on Wayland, the wake-ups instead of SDL's event (an eventfd)
#endif

    // owned by the display thread
    SDL_Window *window = nullptr;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    std::unique_ptr<wayland::Surface> wayland;  // our buffers on a Wayland window; X11 uses SDL's framebuffer
#endif
    std::vector<std::uint16_t> copy = std::vector<std::uint16_t>(PICTURE_W * PICTURE_H);  // the picture due now
    std::int64_t copy_at = 0;        // when it was copied from the screen
    // the screen's pictures, copied once per refresh at most and held back
    // until the sound of their moment is heard (sound_lead_ns), oldest first
    struct Held {
        std::int64_t at;
        std::vector<std::uint16_t> pixels;
    };
    std::deque<Held> held;
    std::vector<std::vector<std::uint16_t>> spare;  // the buffers of pictures shown, for the next ones
    std::int64_t last_hold = 0;
    bool fresh = false;              // a held picture came due since the last present
    std::unique_ptr<calm::Filter> calm;  // the calm presentation, when chosen
    const std::uint16_t *shown = nullptr;  // the picture presented: the copy, or what calm lets through
    std::vector<std::uint32_t> converted;  // the picture for an X display of another format
    SDL_Surface *last_surface = nullptr;    // the X11 framebuffer drawn last, and its size
    int last_w = 0, last_h = 0;
    picture::Scaler scaler;
    bool full = true;
    int window_w = PICTURE_W;        // the window's size out of full screen, in SDL's units
    int window_h = PICTURE_H;
    bool redraw = false;             // the window needs a present though the screen has not changed
    int screens = 0;                 // the displays SDL knew at the last look
    bool lost = false;               // the window was closed with its screen, to open again on the next
    SDL_Window *orphan = nullptr;    // a window left without any screen, destroyed once there is one
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    wl_display *connection = nullptr;  // the Wayland connection, when the window is on one
#endif
    std::int64_t last_present = 0;
    std::int64_t present_interval = 1'000'000'000 / DEFAULT_REFRESH_HZ;
};

extern Display display;
// the close button's callback, run on the display thread
extern void (*close_button)();

// Wakes the display thread from its wait for events; any thread.
void wake_display();

// Full screen, or the window at its size; on the display thread.
void set_full(bool full);

// The display thread: SDL's video from start to end, one present at most per
// refresh while the screen changes, and the events in between.
void display_loop();

// Hands the display thread a command and waits until it is done.
bool command(Command c);

// A key from SDL, on the display thread (keyboard.cpp).
void on_key(const SDL_KeyboardEvent &key);

} // namespace desktop
