// The keyboard driver: key events arrive on the display thread.
#include "desktop.h"

#include "display.h"
#include "platform.h"

#include <SDL.h>

#include <atomic>

namespace desktop {
namespace {

std::atomic<bool> keyboard_on{false};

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

} // namespace

// A key for Allegro's handler (Esc stops the show), Ctrl+Alt+End ending the
// process as Allegro's own drivers do, F11 and Alt+Enter switching full screen.
// The modifiers are the event's own: SDL's present state may already have
// taken in the release of Alt when a busy display thread gets to the Enter.
void on_key(const SDL_KeyboardEvent &key)
{
    const bool down = key.type == SDL_KEYDOWN;
    const auto mods = static_cast<SDL_Keymod>(key.keysym.mod);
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

KEYBOARD_DRIVER keyboard_desktop;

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

} // namespace desktop
