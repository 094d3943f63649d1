// The graphics driver whose screen is a 16-bit memory bitmap, every update reported.
#include "drivers.h"

namespace drivers {
namespace {

GFX_VTABLE screen_vtable;
GFX_VTABLE *memory_vtable = nullptr;
void (*screen_updated)() = nullptr;
void (*screen_drawn)() = nullptr;
GFX_DRIVER the_screen;

// The memory bitmap's own blits and stretch onto the screen, each reported as an update.
void screen_blit_from_memory(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h)
{
    memory_vtable->blit_from_memory(src, dst, sx, sy, dx, dy, w, h);
    screen_updated();
}

void screen_blit_to_self(BITMAP *src, BITMAP *dst, int sx, int sy, int dx, int dy, int w, int h)
{
    memory_vtable->blit_to_self(src, dst, sx, sy, dx, dy, w, h);
    screen_updated();
}

void screen_stretch(BITMAP *src, BITMAP *dst, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh,
                    int masked)
{
    memory_vtable->do_stretch_blit(src, dst, sx, sy, sw, sh, dx, dy, dw, dh, masked);
    screen_updated();
}

// The end of Allegro's own drawing onto the screen through its lines: a
// stretch onto a memory bitmap is drawn so, past every vtable method.
void screen_unwrite(BITMAP *bmp)
{
    reinterpret_cast<void (*)(BITMAP *)>(memory_vtable->unwrite_bank)(bmp);
    if (screen_drawn)
        screen_drawn();
}

// The screen: a 16-bit memory bitmap whose vtable reports updates.
BITMAP *gfx_init(int w, int h, int v_w, int v_h, int color_depth)
{
    if (color_depth != 16 || (v_w && v_w != w) || (v_h && v_h != h)) {
        ustrzcpy(allegro_error, ALLEGRO_ERROR_SIZE, "the screen is 16 bits per pixel, no virtual screen");
        return nullptr;
    }
    // the pixel layout of a 16-bit X display, so colours match a live run
    _rgb_r_shift_16 = 11;
    _rgb_g_shift_16 = 5;
    _rgb_b_shift_16 = 0;

    BITMAP *bmp = create_bitmap_ex(color_depth, w, h);
    if (!bmp)
        return nullptr;
    memory_vtable = bmp->vtable;
    screen_vtable = *memory_vtable;
    screen_vtable.blit_from_memory = screen_blit_from_memory;
    screen_vtable.blit_to_self = screen_blit_to_self;
    if (memory_vtable->do_stretch_blit)
        screen_vtable.do_stretch_blit = screen_stretch;
    screen_vtable.unwrite_bank = reinterpret_cast<void *>(screen_unwrite);
    bmp->vtable = &screen_vtable;
    the_screen.w = w;
    the_screen.h = h;
    return bmp;
}

// Allegro destroys the screen itself after this; it only needs its own methods back.
void gfx_exit(BITMAP *bmp)
{
    if (bmp)
        bmp->vtable = memory_vtable;
}

// No display to wait for.
void gfx_vsync()
{
}

// 16 bits per pixel: no palette.
void gfx_set_palette(const RGB *, int, int, int)
{
}

} // namespace

GFX_DRIVER *screen_driver(int id, const char *name, void (*updated)(), void (*drawn)())
{
    if (the_screen.id != 0)
        return &the_screen;
    screen_updated = updated;
    screen_drawn = drawn;
    GFX_DRIVER &d = the_screen;
    d.id = id;
    d.name = d.desc = d.ascii_name = name;
    d.init = gfx_init;
    d.exit = gfx_exit;
    d.vsync = gfx_vsync;
    d.set_palette = gfx_set_palette;
    d.linear = TRUE;
    d.windowed = TRUE;
    return &d;
}

} // namespace drivers
