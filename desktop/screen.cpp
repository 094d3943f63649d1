// The graphics drivers, full screen and a window: the shared memory screen,
// its writes under the frame lock, shown by the display thread.
#include "desktop.h"

#include "display.h"
#include "drivers.h"
#include "platform.h"
#include "watchdog.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>

namespace desktop {
namespace {

using platform::now_ns;
using platform::sleep_until;

GFX_DRIVER screen_base;
GFX_VTABLE locked_vtable;
GFX_VTABLE *unlocked_vtable = nullptr;

// A write to the screen costs at least what the render's time model charges
// for one (drivers::SCREEN_UPDATE_US, a present of Allegro's X11 drivers): the
// loops that draw without waiting (the rise, the noise, the shake) then make
// about as many passes as the render and that program, instead of spinning a
// core on writes nobody sees between two presents.
void pace_update()
{
    static std::int64_t next = 0;
    const std::int64_t now = now_ns();
    if (now < next)
        sleep_until(next);
    next = std::max(now, next) + static_cast<std::int64_t>(drivers::SCREEN_UPDATE_US) * 1000;
}

// the screen bitmap's own line selector, which the drawing below wraps
uintptr_t (*base_write_bank)(BITMAP *, int) = nullptr;
// this thread holds the frame lock: in a blit, or drawing line by line
thread_local bool in_blit = false;
thread_local bool drawing = false;

// The screen's writes, each under the lock the display thread's copy takes.
void locked_blit_from_memory(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h)
{
    {
        std::lock_guard<std::mutex> lock(display.frame);
        in_blit = true;
        unlocked_vtable->blit_from_memory(src, dst, sx, sy, dx, dy, w, h);
        in_blit = false;
    }
    pace_update();
}

void locked_blit_to_self(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h)
{
    {
        std::lock_guard<std::mutex> lock(display.frame);
        in_blit = true;
        unlocked_vtable->blit_to_self(src, dst, sx, sy, dx, dy, w, h);
        in_blit = false;
    }
    pace_update();
}

void locked_stretch(BITMAP *src, BITMAP *dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh,
                    int masked)
{
    {
        std::lock_guard<std::mutex> lock(display.frame);
        in_blit = true;
        unlocked_vtable->do_stretch_blit(src, dst, sx, sy, sw, sh, dx, dy, dw, dh, masked);
        in_blit = false;
    }
    pace_update();
}

// Allegro's drawing line by line (a stretch onto the screen): the frame lock
// from its first line until it lets go of the lines (unwrite_bank below).
uintptr_t locked_write_bank(BITMAP *bmp, int line)
{
    if (!in_blit && !drawing) {
        display.frame.lock();
        drawing = true;
    }
    return base_write_bank(bmp, line);
}

void locked_unwrite_bank(BITMAP *bmp)
{
    reinterpret_cast<void (*)(BITMAP *)>(unlocked_vtable->unwrite_bank)(bmp);
    if (drawing) {
        drawing = false;
        display.frame.unlock();
    }
}

// After each write: the display thread presents it at its next turn.
void screen_updated()
{
    watchdog::show_drew();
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
    locked_vtable.unwrite_bank = reinterpret_cast<void *>(locked_unwrite_bank);
    bmp->vtable = &locked_vtable;
    base_write_bank = reinterpret_cast<uintptr_t (*)(BITMAP *, int)>(bmp->write_bank);
    bmp->write_bank = reinterpret_cast<void *>(locked_write_bank);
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

// Closes the window; Allegro destroys the bitmap itself.
void screen_exit(BITMAP *bmp)
{
    command(Command::close);
    {
        std::lock_guard<std::mutex> lock(display.frame);
        display.screen = nullptr;
    }
    if (bmp) {
        bmp->vtable = unlocked_vtable;
        bmp->write_bank = reinterpret_cast<void *>(base_write_bank);
    }
    screen_base.exit(bmp);
}

} // namespace

GFX_DRIVER gfx_full;
GFX_DRIVER gfx_window;

// The two graphics drivers' init: full screen, or a window.
BITMAP *full_init(int w, int h, int v_w, int v_h, int color_depth)
{
    return open_screen(gfx_full, true, w, h, v_w, v_h, color_depth);
}

BITMAP *window_init(int w, int h, int v_w, int v_h, int color_depth)
{
    return open_screen(gfx_window, false, w, h, v_w, v_h, color_depth);
}

// The shared screen driver as full screen or as a window.
GFX_DRIVER make_gfx_driver(int id, const char *name, BITMAP *(*init)(int, int, int, int, int), bool windowed)
{
    screen_base = *drivers::screen_driver(GFX_FULL, "SDL screen", screen_updated, screen_updated);
    GFX_DRIVER d = screen_base;
    d.id = id;
    d.name = d.desc = d.ascii_name = name;
    d.init = init;
    d.exit = screen_exit;
    d.windowed = windowed ? TRUE : FALSE;
    return d;
}

} // namespace desktop
