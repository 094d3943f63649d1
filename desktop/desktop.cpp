// The desktop drivers on SDL2 and the threads behind them.
#include "desktop.h"

#include "calm.h"
#include "devices.h"
#include "offline.h"
#include "picture.h"
#include "platform.h"
#include "wayland.h"

#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <SDL.h>
#ifdef SDL_VIDEO_DRIVER_WAYLAND
#include <SDL_syswm.h>
#include <wayland-client.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace desktop {
namespace {

using picture::PICTURE_H;
using picture::PICTURE_W;
using picture::window_multiple;

constexpr int SYSTEM_DESKTOP   = AL_ID('S', 'D', 'L', '2');
constexpr int TIMER_DESKTOP    = AL_ID('S', 'D', 'L', 'T');
constexpr int DIGI_DESKTOP     = AL_ID('S', 'D', 'L', 'D');
constexpr int KEYBOARD_DESKTOP = AL_ID('S', 'D', 'L', 'K');
// full screen and a window, by the names `gfx_card` takes; Allegro's own X11
// and DirectX names mean the same, so existing configuration files keep their meaning
constexpr int GFX_FULL         = AL_ID('F', 'U', 'L', 'L');
constexpr int GFX_WINDOW       = AL_ID('W', 'I', 'N', 'D');
constexpr int GFX_X_FULL       = AL_ID('X', 'W', 'F', 'S');
constexpr int GFX_X_WINDOW     = AL_ID('X', 'W', 'I', 'N');
constexpr int GFX_DX_FULL      = AL_ID('D', 'X', 'A', 'C');
constexpr int GFX_DX_WINDOW    = AL_ID('D', 'X', 'W', 'N');

constexpr const char *TITLE = "strikk";
// samples per SDL audio buffer: about 12 ms
constexpr int AUDIO_BUFFER_FRAMES = 512;
// an output that takes sound further ahead of the wall clock than this, plus
// what a real device's clock could gain (DRIFT_ALLOWED of the time played),
// does not keep time itself (ALSA's null device): the callback then keeps it
// UNPACED_LEAD_NS ahead and no further
constexpr std::int64_t UNPACED_LEAD_NS = 30'000'000;
constexpr std::int64_t DRIFT_ALLOWED   = 1000;  // 1/1000: ten times a poor crystal's
// presents per second when the display does not say its refresh rate
constexpr int DEFAULT_REFRESH_HZ = 60;
// longest wait for an event when nothing is due
constexpr int IDLE_WAIT_MS = 100;

constexpr long NS_PER_MS = 1'000'000;

// ---------------------------------------------------------------------------
// mutexes: Allegro's timer queue, mixer and MIDI player are used from the
// timer, audio and main threads; the MIDI player re-arms its timer while the
// queue's mutex is held, so they are recursive

// A recursive mutex for Allegro.
void *create_mutex()
{
    auto *m = new std::recursive_mutex;
    return m;
}

// Allegro's mutex calls on the recursive mutexes.
void destroy_mutex(void *m)
{
    delete static_cast<std::recursive_mutex *>(m);
}

void lock_mutex(void *m)
{
    static_cast<std::recursive_mutex *>(m)->lock();
}

void unlock_mutex(void *m)
{
    static_cast<std::recursive_mutex *>(m)->unlock();
}

// ---------------------------------------------------------------------------
// the clock

using platform::now_ns;
using platform::sleep_until;

std::thread tick_thread;
std::atomic<bool> ticking{false};

// The timer thread: one tick of Allegro's queue per elapsed millisecond,
// late ones made up at once, so `timer` keeps to the wall clock.
void tick_loop()
{
    std::int64_t next = now_ns() + NS_PER_MS;
    while (ticking.load(std::memory_order_relaxed)) {
        sleep_until(next);
        const std::int64_t now = now_ns();
        while (next <= now && ticking.load(std::memory_order_relaxed)) {
            _handle_timer_tick(MSEC_TO_TIMER(1));
            next += NS_PER_MS;
        }
    }
}

// rest(ms): a sleep to a deadline, or the callback after each millisecond.
void timer_rest(unsigned int ms, void (*callback)())
{
    const std::int64_t start = now_ns();
    if (!callback) {
        sleep_until(start + static_cast<std::int64_t>(ms) * NS_PER_MS);
        return;
    }
    for (unsigned int i = 1; i <= ms; ++i) {
        sleep_until(start + static_cast<std::int64_t>(i) * NS_PER_MS);
        callback();
    }
}

TIMER_DRIVER timer_desktop;

// Starts the timer thread.
int timer_init()
{
    ticking.store(true);
    try {
        tick_thread = std::thread(tick_loop);
    } catch (const std::system_error &) {
        ticking.store(false);
        return -1;
    }
    return 0;
}

// Stops the timer thread; Allegro's queue is idle from here on.
void timer_exit()
{
    ticking.store(false);
    if (tick_thread.joinable())
        tick_thread.join();
}

// Allegro's queue on our clock.
TIMER_DRIVER make_timer_driver()
{
    TIMER_DRIVER d = *devices::clock_timer_driver(TIMER_DESKTOP, "Monotonic clock", timer_rest);
    d.init = timer_init;
    d.exit = timer_exit;
    return d;
}

// ---------------------------------------------------------------------------
// sound: SDL's device pulls Allegro's mixer

DIGI_DRIVER digi_desktop;
DIGI_DRIVER *mixer_base = nullptr;
// the playing device, or 0: opened and closed by the keeper's thread, read and
// closed by the main one at start and end
std::atomic<SDL_AudioDeviceID> audio_device{0};
std::array<std::int16_t, MIX_CHUNK_FRAMES * 2> chunk{};
int chunk_used = MIX_CHUNK_FRAMES;  // frames of `chunk` already handed out
std::int64_t audio_start = 0;       // when the device first asked for sound
std::int64_t audio_frames = 0;      // frames handed out since
bool audio_paced = false;           // the callback keeps time for the device
std::atomic<bool> mixer_ready{false};  // silence until Allegro's mixer is set up
std::atomic<bool> keeper_mixes{false}; // no device plays: the keeper mixes, the callback is silent

// Holds back an output that takes sound faster than it plays it, so the
// sound keeps to the wall clock there too; a real device never waits here.
void keep_time(int frames)
{
    const std::int64_t now = now_ns();
    if (audio_frames == 0)
        audio_start = now;
    audio_frames += frames;
    const std::int64_t lead = audio_frames * 1'000'000'000 / MIX_RATE - (now - audio_start);
    if (!audio_paced && lead > UNPACED_LEAD_NS + (now - audio_start) / DRIFT_ALLOWED)
        audio_paced = true;
    if (audio_paced && lead > UNPACED_LEAD_NS)
        sleep_until(now + lead - UNPACED_LEAD_NS);
}

// SDL's audio thread: whole chunks from the mixer, handed out as the device asks.
void audio_callback(void *, Uint8 *stream, int len)
{
    auto *out = reinterpret_cast<std::int16_t *>(stream);
    int frames = len / static_cast<int>(2 * sizeof(std::int16_t));
    keep_time(frames);
    if (!mixer_ready.load(std::memory_order_acquire) || keeper_mixes.load(std::memory_order_acquire)) {
        std::fill_n(out, frames * 2, std::int16_t{0});
        return;
    }
    while (frames > 0) {
        if (chunk_used == MIX_CHUNK_FRAMES) {
            devices::mix(chunk.data());
            chunk_used = 0;
        }
        const int n = std::min(frames, MIX_CHUNK_FRAMES - chunk_used);
        std::copy_n(chunk.data() + chunk_used * 2, n * 2, out);
        out += n * 2;
        chunk_used += n;
        frames -= n;
    }
}

// Opens the system's default sound output and starts it pulling: 0 when
// there is none.
SDL_AudioDeviceID open_device()
{
    SDL_AudioSpec want{};
    want.freq = MIX_RATE;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = AUDIO_BUFFER_FRAMES;
    want.callback = audio_callback;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0)
        return 0;
    chunk_used = MIX_CHUNK_FRAMES;
    audio_frames = 0;
    audio_paced = false;
    // SDL writes silence unpaced while a device is paused, and an output that
    // never blocks (ALSA's null device) would take seconds of it in a moment:
    // the callback runs from the start and paces its silence too
    SDL_PauseAudioDevice(id, 0);
    return id;
}

// ---------------------------------------------------------------------------
// a sound device that goes away (a USB card pulled out, a sink removed, the
// sound server restarted) and comes back: while none plays, the keeper mixes
// on at the wall clock's pace and drops what it mixes, so the music and the
// effects stay at the show's current point, and tries the system's output
// again every second; the device that comes back plays from that point on

// how often a playing device is checked, and how often a new one is tried
constexpr std::int64_t DEVICE_CHECK_NS = 200'000'000;
constexpr std::int64_t DEVICE_RETRY_NS = 1'000'000'000;

std::thread keeper_thread;
std::mutex keeper_mutex;            // guards `keeping`
std::condition_variable keeper_wake;
bool keeping = false;

// Waits until `deadline` ns on the monotonic clock, or until the keeper is
// stopped; false once it is.
bool keeper_wait(std::int64_t deadline)
{
    std::unique_lock<std::mutex> lock(keeper_mutex);
    const std::int64_t left = deadline - now_ns();
    if (left > 0)
        keeper_wake.wait_for(lock, std::chrono::nanoseconds(left), [] { return !keeping; });
    return keeping;
}

// The device is gone: it is closed, and the mixer goes on without it.
void lose_device()
{
    keeper_mixes.store(true, std::memory_order_release);
    SDL_CloseAudioDevice(audio_device);
    audio_device = 0;
    std::fputs("strikk: the sound device went away; the show goes on without sound\n", stderr);
}

// Mixes and drops the sound of the time since `since` (ns) that `mixed`
// frames do not yet cover.
void mix_silently(std::int64_t since, std::int64_t &mixed)
{
    static std::array<std::int16_t, MIX_CHUNK_FRAMES * 2> dropped{};
    const std::int64_t due = (now_ns() - since) * MIX_RATE / 1'000'000'000;
    for (; mixed + MIX_CHUNK_FRAMES <= due; mixed += MIX_CHUNK_FRAMES)
        devices::mix(dropped.data());
}

// The keeper's thread: watches the device, and stands in for it while there is none.
void keep_sound()
{
    std::int64_t since = 0, mixed = 0, next_try = 0;
    for (;;) {
        // a playing device: looked at now and then
        if (audio_device != 0) {
            if (!keeper_wait(now_ns() + DEVICE_CHECK_NS))
                return;
            if (SDL_GetAudioDeviceStatus(audio_device) != SDL_AUDIO_STOPPED)
                continue;
            lose_device();
            since = now_ns();
            mixed = 0;
            next_try = since + DEVICE_RETRY_NS;
        }

        // none: the mixer kept at the wall clock, a device tried every second
        mix_silently(since, mixed);
        if (now_ns() >= next_try) {
            const SDL_AudioDeviceID id = open_device();
            if (id != 0) {
                mix_silently(since, mixed);
                audio_device = id;
                keeper_mixes.store(false, std::memory_order_release);
                std::fputs("strikk: a sound device is back; the sound goes on\n", stderr);
                continue;
            }
            next_try = now_ns() + DEVICE_RETRY_NS;
        }
        if (!keeper_wait(since + (mixed + MIX_CHUNK_FRAMES) * 1'000'000'000 / MIX_RATE))
            return;
    }
}

// Starts the keeper; false when no thread can be started.
bool start_keeper()
{
    keeping = true;
    try {
        keeper_thread = std::thread(keep_sound);
    } catch (const std::system_error &) {
        keeping = false;
        return false;
    }
    return true;
}

// Stops the keeper and waits for it.
void stop_keeper()
{
    {
        std::lock_guard<std::mutex> lock(keeper_mutex);
        keeping = false;
    }
    keeper_wake.notify_all();
    if (keeper_thread.joinable())
        keeper_thread.join();
}

void digi_exit(int input);

// Opens the system's sound output (PipeWire, PulseAudio or ALSA, as SDL finds
// it) and lets it pull silence, then sets up Allegro's mixer behind it.
int digi_init(int input, int voices)
{
    if (input)
        return -1;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return -1;
    mixer_ready.store(false, std::memory_order_release);
    keeper_mixes.store(false, std::memory_order_release);
    audio_device = open_device();
    if (audio_device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return -1;
    }
    if (mixer_base->init(input, voices) != 0) {
        SDL_CloseAudioDevice(audio_device);
        audio_device = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return -1;
    }
    digi_desktop.voices = mixer_base->voices;
    mixer_ready.store(true, std::memory_order_release);
    if (!start_keeper()) {
        digi_exit(input);
        return -1;
    }
    return 0;
}

// Stops the keeper, closes the device (its thread stops pulling), then the mixer.
void digi_exit(int input)
{
    if (input || !mixer_ready.load())
        return;
    stop_keeper();
    mixer_ready.store(false, std::memory_order_release);
    if (audio_device != 0)
        SDL_CloseAudioDevice(audio_device);
    audio_device = 0;
    mixer_base->exit(input);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The shared mixer driver with SDL's device behind it.
DIGI_DRIVER make_digi_driver()
{
    mixer_base = devices::mixer_driver(DIGI_DESKTOP, "SDL sound", MIX_CHUNK_FRAMES, MIX_RATE);
    DIGI_DRIVER d = *mixer_base;
    d.init = digi_init;
    d.exit = digi_exit;
    return d;
}

// ---------------------------------------------------------------------------
// the display thread: the window, its events and the presents

enum class Command { none, open_full, open_window, close, quit };

struct Display {
    std::thread thread;
    std::mutex mutex;                // guards the fields below and the command handshake
    std::condition_variable done;
    Command command = Command::none;
    bool command_ok = false;
    bool started = false;
    bool start_ok = false;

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
    std::vector<std::uint16_t> copy = std::vector<std::uint16_t>(PICTURE_W * PICTURE_H);  // the screen, copied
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

Display display;
void (*close_button)() = nullptr;
std::atomic<bool> keyboard_on{false};

// Wakes the display thread from its wait for events; any thread.
void wake_display()
{
    if (display.wake_event == 0 || display.woken.exchange(true))
        return;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    if (display.wake_fd >= 0) {
        eventfd_write(display.wake_fd, 1);
        return;
    }
#endif
    SDL_Event e{};
    e.type = display.wake_event;
    if (SDL_PushEvent(&e) != 1)
        display.woken.store(false);
}

// The X11 window's own framebuffer (shared memory with the server), drawn
// directly at 32 or 16 bits a pixel, else converted; only the rows that
// changed are drawn and sent while the framebuffer stays the same.
bool present_x11()
{
    Display &d = display;
    SDL_Surface *surface = SDL_GetWindowSurface(d.window);
    if (!surface)
        return false;
    const bool intact = surface == d.last_surface && surface->w == d.last_w && surface->h == d.last_h;
    d.last_surface = surface;
    d.last_w = surface->w;
    d.last_h = surface->h;
    const Uint32 format = surface->format->format;
    picture::Rows rows;
    SDL_LockSurface(surface);
    if (format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) {
        rows = d.scaler.draw(d.shown, static_cast<std::uint32_t *>(surface->pixels), surface->w, surface->h,
                             surface->pitch, intact);
    } else if (format == SDL_PIXELFORMAT_RGB565) {
        rows = d.scaler.draw(d.shown, static_cast<std::uint16_t *>(surface->pixels), surface->w, surface->h,
                             surface->pitch, intact);
    } else {
        d.converted.resize(static_cast<std::size_t>(surface->w) * surface->h);
        rows = d.scaler.draw(d.shown, d.converted.data(), surface->w, surface->h, surface->w * 4);
        SDL_ConvertPixels(surface->w, surface->h, SDL_PIXELFORMAT_RGB888, d.converted.data(), surface->w * 4, format,
                          surface->pixels, surface->pitch);
    }
    SDL_UnlockSurface(surface);
    if (rows.first >= rows.end)
        return true;
    const SDL_Rect changed{0, rows.first, surface->w, rows.end - rows.first};
    return SDL_UpdateWindowSurfaceRects(d.window, &changed, 1) == 0;
}

// Shows the latest screen, fitted to the window's device pixels.
void present()
{
    Display &d = display;
    // the latest screen, copied under the lock its writers hold
    if (d.dirty.exchange(false)) {
        std::lock_guard<std::mutex> lock(d.frame);
        const BITMAP *s = d.screen;
        for (int y = 0; y < PICTURE_H; ++y)
            std::memcpy(&d.copy[static_cast<std::size_t>(y) * PICTURE_W], s->line[y], PICTURE_W * sizeof(std::uint16_t));
    }
    // calm: what its filter lets through at this refresh
    d.shown = d.calm ? d.calm->show(d.copy.data(), now_ns() / 1000) : d.copy.data();

    // scaled into the window's buffer, and shown
    bool shown = false;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    if (d.wayland) {
        int w = 0, h = 0;
        SDL_GetWindowSize(d.window, &w, &h);
        shown = d.wayland->present(w, h, [&d](std::uint32_t *pixels, int pw, int ph, int pitch, bool intact) {
            const picture::Rows rows = d.scaler.draw(d.shown, pixels, pw, ph, pitch, intact);
            return std::pair{rows.first, rows.end};
        });
    } else
#endif
    {
        shown = present_x11();
    }
    d.last_present = now_ns();
    // a change calm holds back is asked about again at the next refresh
    d.redraw = !shown || (d.calm && d.calm->holding());
}

// Full screen, or the window at its size; the pointer only over a window.
void set_full(bool full)
{
    Display &d = display;
    d.full = full;
    SDL_SetWindowFullscreen(d.window, full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // on an X server without a window manager nobody acts on SDL's request
    platform::place_without_window_manager(d.window, full, d.window_w, d.window_h);
    SDL_ShowCursor(full ? SDL_DISABLE : SDL_ENABLE);
    d.redraw = true;
}

// The window's size at start: the largest comfortable multiple of the picture
// in device pixels, whatever the output's scale.
void size_window()
{
    Display &d = display;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    const double ratio = d.wayland ? d.wayland->scale() : 1.0;
#else
    const double ratio = 1.0;
#endif
    SDL_Rect room{};
    const int index = std::max(0, SDL_GetWindowDisplayIndex(d.window));
    if (SDL_GetDisplayUsableBounds(index, &room) != 0 || room.w <= 0)
        return;
    const int n = window_multiple(static_cast<int>(room.w * ratio), static_cast<int>(room.h * ratio));
    d.window_w = static_cast<int>(std::lround(PICTURE_W * n / ratio));
    d.window_h = static_cast<int>(std::lround(PICTURE_H * n / ratio));
    SDL_SetWindowSize(d.window, d.window_w, d.window_h);
    SDL_SetWindowPosition(d.window, SDL_WINDOWPOS_CENTERED_DISPLAY(index), SDL_WINDOWPOS_CENTERED_DISPLAY(index));
}

// Opens the window, and on Wayland our buffers on its surface.
bool open_window(bool full)
{
    Display &d = display;
    // made full screen from the start, so that it covers the screen even
    // where no window manager takes the request
    d.window = SDL_CreateWindow(TITLE, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, PICTURE_W, PICTURE_H,
                                SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN |
                                    (full ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0));
    if (!d.window)
        return false;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(d.window, &info) && info.subsystem == SDL_SYSWM_WAYLAND) {
        d.connection = info.info.wl.display;
        if (d.wayland) {
            d.wayland->attach(info.info.wl.surface);
        } else if (d.wayland = std::make_unique<wayland::Surface>();
                   !d.wayland->open(info.info.wl.display, info.info.wl.surface)) {
            SDL_DestroyWindow(d.window);
            d.wayland.reset();
            d.window = nullptr;
            SDL_SetError("the Wayland compositor offers no shared memory");
            return false;
        }
    }
#endif
    SDL_SetWindowMinimumSize(d.window, PICTURE_W / 4, PICTURE_H / 4);
    size_window();
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(d.window, &mode) == 0 && mode.refresh_rate > 0)
        d.present_interval = 1'000'000'000 / mode.refresh_rate;
    set_full(full);
    SDL_ShowWindow(d.window);
    d.dirty.store(true);
    d.screens = SDL_GetNumVideoDisplays();
    return true;
}

// Destroys the window; our Wayland objects stay for the next one.
void drop_window()
{
    Display &d = display;
    SDL_DestroyWindow(d.window);
    d.window = nullptr;
    d.last_surface = nullptr;
}

// Closes the window, then what belongs to it: SDL's hiding of a Wayland
// window waits for the compositor's wl_surface.leave, which names our outputs
// too, so they must outlive the window. Our Wayland objects go even when a
// lost screen took the window already.
void close_window()
{
    Display &d = display;
    if (d.window) {
        drop_window();
        SDL_ShowCursor(SDL_ENABLE);
    }
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    d.wayland.reset();
#endif
}

// SDL's key to Allegro's scancode, for the keys the program and its switches use.
struct KeyName {
    SDL_Scancode sdl;
    int allegro;
};
constexpr KeyName KEYS[] = {
    {SDL_SCANCODE_ESCAPE, KEY_ESC},     {SDL_SCANCODE_END, KEY_END},       {SDL_SCANCODE_RETURN, KEY_ENTER},
    {SDL_SCANCODE_F11, KEY_F11},        {SDL_SCANCODE_LCTRL, KEY_LCONTROL}, {SDL_SCANCODE_RCTRL, KEY_RCONTROL},
    {SDL_SCANCODE_LALT, KEY_ALT},       {SDL_SCANCODE_RALT, KEY_ALTGR},    {SDL_SCANCODE_LSHIFT, KEY_LSHIFT},
    {SDL_SCANCODE_RSHIFT, KEY_RSHIFT},
};

// Allegro's scancode for an SDL key, 0 for none.
int allegro_key(SDL_Scancode code)
{
    for (const KeyName &k : KEYS)
        if (k.sdl == code)
            return k.allegro;
    return 0;
}

// A key for Allegro's handler (Esc stops the show), Ctrl+Alt+End ending the
// process as Allegro's own drivers do, F11 and Alt+Enter switching full screen.
void on_key(const SDL_KeyboardEvent &key)
{
    const bool down = key.type == SDL_KEYDOWN;
    const SDL_Keymod mods = SDL_GetModState();
    if (down && !key.repeat &&
        (key.keysym.scancode == SDL_SCANCODE_F11 ||
         ((mods & KMOD_ALT) && (key.keysym.scancode == SDL_SCANCODE_RETURN ||
                                key.keysym.scancode == SDL_SCANCODE_KP_ENTER))))
        set_full(!display.full);
    const int code = allegro_key(key.keysym.scancode);
    if (!keyboard_on.load() || code == 0)
        return;
    _key_shifts = ((mods & KMOD_CTRL) ? KB_CTRL_FLAG : 0) | ((mods & KMOD_ALT) ? KB_ALT_FLAG : 0) |
                  ((mods & KMOD_SHIFT) ? KB_SHIFT_FLAG : 0);
    if (!down) {
        _handle_key_release(code);
        return;
    }
    _handle_key_press(-1, code);
    if (code == KEY_END && (_key_shifts & KB_CTRL_FLAG) && (_key_shifts & KB_ALT_FLAG) && three_finger_flag)
        platform::end_at_emergency_key();
}

// SDL ends its video when the display server closes the connection: the show
// cannot go on, and ends for the service manager to start it again.
void on_quit()
{
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    Display &d = display;
    if (!d.connection || wl_display_get_error(d.connection) == 0)
        return;
    std::fputs("strikk: the connection to the Wayland display server is lost\n", stderr);
    std::_Exit(EXIT_FAILURE);
#endif
}

// One event from SDL.
void on_event(const SDL_Event &e)
{
    Display &d = display;
    if (e.type == d.wake_event) {
        d.woken.store(false);
        return;
    }
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        on_key(e.key);
        break;
    case SDL_QUIT:
        on_quit();
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
            if (close_button)
                close_button();
            break;
        }
        // the window manager may switch full screen itself; out of it, the
        // window gets back its own size, which it keeps as the user resizes it
        if (d.window && ((SDL_GetWindowFlags(d.window) & SDL_WINDOW_FULLSCREEN) != 0) != d.full) {
            d.full = !d.full;
            SDL_ShowCursor(d.full ? SDL_DISABLE : SDL_ENABLE);
            if (!d.full)
                SDL_SetWindowSize(d.window, d.window_w, d.window_h);
        } else if (d.window && !d.full && e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            d.window_w = e.window.data1;
            d.window_h = e.window.data2;
        }
        d.redraw = true;
        break;
    default:
        break;
    }
}

#ifdef SDL_VIDEO_DRIVER_WAYLAND
// A Wayland screen that goes away takes the window with it: SDL 2.26 keeps
// the window's outputs after they are gone, and a window cannot be changed,
// hidden or destroyed while SDL knows no display at all. So the window is
// destroyed when a display goes, or, when none is left, taken off the
// compositor's screen and destroyed once a display is back; a new one opens,
// fitted to whatever screen there is, as soon as SDL knows one. The show
// goes on meanwhile.
void watch_screens()
{
    Display &d = display;
    const int screens = SDL_GetNumVideoDisplays();
    if (d.window && d.wayland && screens < d.screens) {
        if (screens > 0) {
            drop_window();
        } else {
            d.wayland->unmap();
            d.orphan = d.window;
            d.window = nullptr;
        }
        d.lost = true;
    }
    if (d.orphan && screens > 0) {
        SDL_DestroyWindow(d.orphan);
        d.orphan = nullptr;
    }
    if (!d.window && d.lost && screens > 0) {
        d.lost = false;
        if (!open_window(d.full)) {
            std::fprintf(stderr, "strikk: the window cannot be opened again: %s\n", SDL_GetError());
            std::_Exit(EXIT_FAILURE);
        }
    }
    d.screens = screens;
}
#endif

// Runs the command waiting for the display thread, if any; false on quit.
bool run_command()
{
    Display &d = display;
    std::lock_guard<std::mutex> lock(d.mutex);
    const Command c = d.command;
    if (c == Command::none)
        return true;
    d.lost = false;
    if (c == Command::open_full || c == Command::open_window)
        d.command_ok = open_window(c == Command::open_full);
    else
        close_window();
    d.command = Command::none;
    d.done.notify_all();
    return c != Command::quit;
}

#ifdef SDL_VIDEO_DRIVER_WAYLAND
// Waits up to `ms` for the Wayland connection (when there is one yet) to
// bring events, read for SDL to dispatch, or for a wake-up. SDL 2.26 wakes its
// own wait on Wayland with a wl_display_sync whose callback it never destroys:
// a proxy lost at every wake-up, hundreds a second while the show draws.
void wait_wayland(int ms)
{
    Display &d = display;
    if (d.connection && wl_display_prepare_read(d.connection) != 0)
        return;  // events already queued: SDL dispatches them
    pollfd fds[2] = {{d.wake_fd, POLLIN, 0}, {-1, POLLIN, 0}};
    if (d.connection) {
        wl_display_flush(d.connection);
        fds[1].fd = wl_display_get_fd(d.connection);
    }
    const int ready = poll(fds, d.connection ? 2 : 1, ms);
    if (d.connection) {
        if (ready > 0 && (fds[1].revents & POLLIN))
            wl_display_read_events(d.connection);
        else
            wl_display_cancel_read(d.connection);
    }
    if (ready > 0 && (fds[0].revents & POLLIN)) {
        eventfd_t wakes = 0;
        eventfd_read(d.wake_fd, &wakes);
        d.woken.store(false);
    }
}
#endif

// Waits up to `ms` for an event (0: looks only); true with one in `e`.
bool next_event(SDL_Event &e, int ms)
{
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    if (display.wake_fd >= 0 && ms > 0)
        wait_wayland(ms);
    if (display.wake_fd >= 0)
        return SDL_PollEvent(&e);
#endif
    return ms > 0 ? SDL_WaitEventTimeout(&e, ms) : SDL_PollEvent(&e);
}

// The display thread: SDL's video from start to end, one present at most per
// refresh while the screen changes, and the events in between.
void display_loop()
{
    Display &d = display;
    // SDL's video, reported to allegro_init
    const bool ok = SDL_Init(SDL_INIT_VIDEO) == 0;
    if (ok)
        d.wake_event = SDL_RegisterEvents(1);
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    if (ok && std::strcmp(SDL_GetCurrentVideoDriver(), "wayland") == 0)
        d.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
#endif
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        d.started = true;
        d.start_ok = ok;
        d.done.notify_all();
    }
    if (!ok)
        return;

    // events, commands and presents until the system driver ends
    for (;;) {
        int wait_ms = IDLE_WAIT_MS;
        const bool due = d.window && (d.dirty.load() || d.redraw);
        if (due) {
            const std::int64_t left = d.last_present + d.present_interval - now_ns();
            wait_ms = static_cast<int>(std::max<std::int64_t>(0, left / NS_PER_MS));
        }
        SDL_Event e;
        if (next_event(e, wait_ms)) {
            on_event(e);
            while (SDL_PollEvent(&e))
                on_event(e);
        }
#ifdef SDL_VIDEO_DRIVER_WAYLAND
        if (d.wayland)
            d.wayland->dispatch();
        watch_screens();
#endif
        if (!run_command())
            break;
        if (d.window && (d.dirty.load() || d.redraw) && now_ns() >= d.last_present + d.present_interval)
            present();
    }
    // SDL cannot destroy a window while it knows no display: the process ends without it
    if (!d.orphan)
        SDL_Quit();
}

// Hands the display thread a command and waits until it is done.
bool command(Command c)
{
    Display &d = display;
    std::unique_lock<std::mutex> lock(d.mutex);
    d.command = c;
    d.command_ok = false;
    lock.unlock();
    wake_display();
    lock.lock();
    d.done.wait(lock, [&d] { return d.command == Command::none; });
    return d.command_ok;
}

// ---------------------------------------------------------------------------
// the screen: the shared memory bitmap, its writes under the frame lock

GFX_DRIVER gfx_full;
GFX_DRIVER gfx_window;
GFX_DRIVER screen_base;
GFX_VTABLE locked_vtable;
GFX_VTABLE *unlocked_vtable = nullptr;

// A write to the screen costs at least what the render's time model charges
// for one (offline::SCREEN_UPDATE_US, a present of Allegro's X11 drivers): the
// loops that draw without waiting (the rise, the noise, the shake) then make
// about as many passes as the render and that program, instead of spinning a
// core on writes nobody sees between two presents.
void pace_update()
{
    static std::int64_t next = 0;
    const std::int64_t now = now_ns();
    if (now < next)
        sleep_until(next);
    next = std::max(now, next) + static_cast<std::int64_t>(offline::SCREEN_UPDATE_US) * 1000;
}

// The screen's writes, each under the lock the display thread's copy takes.
void locked_blit_from_memory(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h)
{
    {
        std::lock_guard<std::mutex> lock(display.frame);
        unlocked_vtable->blit_from_memory(src, dst, sx, sy, dx, dy, w, h);
    }
    pace_update();
}

void locked_blit_to_self(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h)
{
    {
        std::lock_guard<std::mutex> lock(display.frame);
        unlocked_vtable->blit_to_self(src, dst, sx, sy, dx, dy, w, h);
    }
    pace_update();
}

void locked_stretch(BITMAP *src, BITMAP *dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh,
                    int masked)
{
    {
        std::lock_guard<std::mutex> lock(display.frame);
        unlocked_vtable->do_stretch_blit(src, dst, sx, sy, sw, sh, dx, dy, dw, dh, masked);
    }
    pace_update();
}

// After each write: the display thread presents it at its next turn.
void screen_updated()
{
    display.dirty.store(true);
    wake_display();
}

// The memory screen, its writes locked, shown in a window or full screen.
BITMAP *open_screen(GFX_DRIVER &self, bool full, int w, int h, int v_w, int v_h, int color_depth)
{
    if (w != PICTURE_W || h != PICTURE_H) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "the picture is 640x480");
        return nullptr;
    }
    BITMAP *bmp = screen_base.init(w, h, v_w, v_h, color_depth);
    if (!bmp)
        return nullptr;
    unlocked_vtable = bmp->vtable;
    locked_vtable = *unlocked_vtable;
    locked_vtable.blit_from_memory = locked_blit_from_memory;
    locked_vtable.blit_to_self = locked_blit_to_self;
    if (unlocked_vtable->do_stretch_blit)
        locked_vtable.do_stretch_blit = locked_stretch;
    bmp->vtable = &locked_vtable;
    {
        std::lock_guard<std::mutex> lock(display.frame);
        display.screen = bmp;
    }
    if (calm::chosen() && !display.calm)
        display.calm = std::make_unique<calm::Filter>();
    if (!command(full ? Command::open_full : Command::open_window)) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, SDL_GetError());
        screen_base.exit(bmp);
        destroy_bitmap(bmp);
        return nullptr;
    }
    self.w = w;
    self.h = h;
    return bmp;
}

// The two graphics drivers' init: full screen, or a window.
BITMAP *full_init(int w, int h, int v_w, int v_h, int color_depth)
{
    return open_screen(gfx_full, true, w, h, v_w, v_h, color_depth);
}

BITMAP *window_init(int w, int h, int v_w, int v_h, int color_depth)
{
    return open_screen(gfx_window, false, w, h, v_w, v_h, color_depth);
}

// Closes the window; Allegro destroys the bitmap itself.
void screen_exit(BITMAP *bmp)
{
    command(Command::close);
    {
        std::lock_guard<std::mutex> lock(display.frame);
        display.screen = nullptr;
    }
    if (bmp)
        bmp->vtable = unlocked_vtable;
    screen_base.exit(bmp);
}

// The shared screen driver as full screen or as a window.
GFX_DRIVER make_gfx_driver(int id, const char *name, BITMAP *(*init)(int, int, int, int, int), bool windowed)
{
    screen_base = *devices::screen_driver(GFX_FULL, "SDL screen", screen_updated);
    GFX_DRIVER d = screen_base;
    d.id = id;
    d.name = d.desc = d.ascii_name = name;
    d.init = init;
    d.exit = screen_exit;
    d.windowed = windowed ? TRUE : FALSE;
    return d;
}

// ---------------------------------------------------------------------------
// the keyboard: events arrive on the display thread

KEYBOARD_DRIVER keyboard_desktop;

// Keys go to Allegro's handler from here on.
int keyboard_init()
{
    keyboard_on.store(true);
    return 0;
}

// Keys stop going to Allegro's handler.
void keyboard_exit()
{
    keyboard_on.store(false);
}

// A keyboard driver fed by the display thread's key events.
KEYBOARD_DRIVER make_keyboard_driver()
{
    KEYBOARD_DRIVER d{};
    d.id = KEYBOARD_DESKTOP;
    d.name = d.desc = d.ascii_name = "SDL keyboard";
    d.init = keyboard_init;
    d.exit = keyboard_exit;
    return d;
}

// ---------------------------------------------------------------------------
// the system driver

_DRIVER_INFO gfx_list[] = {
    {GFX_FULL, &gfx_full, TRUE},
    {GFX_WINDOW, &gfx_window, FALSE},
    {GFX_X_FULL, &gfx_full, FALSE},
    {GFX_X_WINDOW, &gfx_window, FALSE},
    {GFX_DX_FULL, &gfx_full, FALSE},
    {GFX_DX_WINDOW, &gfx_window, FALSE},
    {0, nullptr, 0},
};
_DRIVER_INFO keyboard_list[] = {{KEYBOARD_DESKTOP, &keyboard_desktop, TRUE}, {0, nullptr, 0}};

_DRIVER_INFO *gfx_drivers() { return gfx_list; }
_DRIVER_INFO *keyboard_drivers() { return keyboard_list; }

// SDL's video on the display thread; fails without a display.
int system_init()
{
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // X11: the window's framebuffer in shared memory with the server, not a GPU texture
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    platform::choose_servers();
    platform::guard_display_errors();
    Display &d = display;
    d.started = false;
    try {
        d.thread = std::thread(display_loop);
    } catch (const std::system_error &) {
        return -1;
    }
    std::unique_lock<std::mutex> lock(d.mutex);
    d.done.wait(lock, [&d] { return d.started; });
    if (!d.start_ok) {
        lock.unlock();
        d.thread.join();
        return -1;
    }
    return 0;
}

// Ends the display thread and SDL. An exit on the display thread itself
// (a library ending the process there) leaves both to the process's end.
void system_exit()
{
    if (display.thread.get_id() == std::this_thread::get_id())
        return;
    if (display.thread.joinable()) {
        command(Command::quit);
        display.thread.join();
    }
    display.wake_event = 0;
#ifdef SDL_VIDEO_DRIVER_WAYLAND
    if (display.wake_fd >= 0)
        close(display.wake_fd);
    display.wake_fd = -1;
#endif
    override_config_data(nullptr, 0);
}

// The close button's callback, run on the display thread.
int set_close_button(void (*proc)())
{
    close_button = proc;
    return 0;
}

// allegro_message: to standard error, like the program's other messages.
void system_message(const char *msg)
{
    std::fputs(msg, stderr);
}

// The shared system driver with SDL's threads, real mutexes, the keyboard and the two screens.
SYSTEM_DRIVER make_system_driver()
{
    SYSTEM_DRIVER d = devices::make_system_driver(SYSTEM_DESKTOP, "SDL desktop", &timer_desktop, &digi_desktop,
                                                  &gfx_full);
    d.init = system_init;
    d.exit = system_exit;
    platform::system_calls(d);
    d.set_close_button_callback = set_close_button;
    d.message = system_message;
    d.create_mutex = create_mutex;
    d.destroy_mutex = destroy_mutex;
    d.lock_mutex = lock_mutex;
    d.unlock_mutex = unlock_mutex;
    d.gfx_drivers = gfx_drivers;
    d.keyboard_drivers = keyboard_drivers;
    return d;
}

} // namespace
} // namespace desktop

// the drivers, made once before main
namespace desktop {
namespace {
struct Drivers {
    Drivers()
    {
        timer_desktop = make_timer_driver();
        digi_desktop = make_digi_driver();
        gfx_full = make_gfx_driver(GFX_FULL, "SDL full screen", full_init, false);
        gfx_window = make_gfx_driver(GFX_WINDOW, "SDL window", window_init, true);
        keyboard_desktop = make_keyboard_driver();
    }
};
const Drivers drivers;
SYSTEM_DRIVER system_desktop = make_system_driver();
} // namespace
} // namespace desktop

// Allegro looks its system drivers up here: ours is the only one. The library
// reaches this list through its GOT, so the executable's copy wins.
extern "C" {
_DRIVER_INFO _system_driver_list[] = {
    {desktop::SYSTEM_DESKTOP, &desktop::system_desktop, TRUE},
    {0, nullptr, 0},
};
}
