// Start-up: Allegro, the clock, sound, input, the graphics mode, the back
// buffer and the datafile, in the order the show depends on.
#include "catalogue.h"
#include "datimage.h"
#include "driver.h"
#include "show.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

constexpr const char *DATAFILE_NAME = "data.wee";

// Reports a failed start-up step on standard error and ends the process.
[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "%s\n", message.c_str());
    std::exit(1);
}

// Like fail, but first returns the display to text mode so the message is seen.
[[noreturn]] void fail_in_graphics(const std::string &message)
{
    set_gfx_mode(GFX_TEXT, 0, 0, 0, 0);
    fail(message);
}

// Forgets Allegro's last message, so that a failure reports only its own reason.
void clear_allegro_error()
{
    allegro_error[0] = '\0';
}

// "strikk: step failed", with Allegro's reason when the step gave one.
std::string failed(const char *step)
{
    std::string text = std::string("strikk: ") + step + " failed";
    if (allegro_error[0] != '\0')
        text += std::string(": ") + allegro_error;
    return text;
}

} // namespace

int start_up(int argc, void (*before_step)(const char *step))
{
    const auto step = [before_step](const char *name) {
        if (before_step)
            before_step(name);
    };

    // library and the 1 ms clock; without a display Allegro cannot start
    step("allegro_init");
    if (allegro_init() != 0)
        fail(failed("allegro_init"));
    step("install_timer");
    clear_allegro_error();
    if (install_timer() != 0)
        fail(failed("install_timer"));
    LOCK_VARIABLE(timer);
    LOCK_FUNCTION(inc_timer);
    step("install_int");
    clear_allegro_error();
    if (install_int(inc_timer, 1) != 0)
        fail(failed("install_int"));

    // run mode: exactly one argument repeats the show forever
    loop = 0;
    if (argc != 2)
        loop = -1;

    // the one seeding of the random sequence all scenes share
    srand(1);

    // sound
    step("install_sound");
    reserve_voices(8, -1);
    if (install_sound(DIGI_AUTODETECT, MIDI_AUTODETECT, nullptr) < 0) {
        std::printf("Error initializing sound card");
        return 1;
    }

    // input drivers, never read
    step("install_keyboard");
    install_keyboard();
    step("install_mouse");
    install_mouse();

    // the datafile, read once, must be sound before the display changes mode
    step("reading data.wee");
    DatafileImage image;
    if (std::optional<std::string> problem = image.read(DATAFILE_NAME))
        fail(std::string(DATAFILE_NAME) + ": " + *problem);
    if (std::optional<std::string> problem = image.check())
        fail(std::string(DATAFILE_NAME) + ": " + *problem);

    // graphics mode
    step("set_gfx_mode");
    set_color_depth(SHOW_DEPTH);
    if (set_gfx_mode(GFX_AUTODETECT, SCREEN_W_PX, SCREEN_H_PX, 0, 0) != 0)
        std::exit(1);
    if (bitmap_color_depth(screen) != SHOW_DEPTH)
        fail_in_graphics("strikk: the display gave " + std::to_string(bitmap_color_depth(screen)) +
                         " bits per pixel, needs 16");
    set_palette(black_palette);

    // back buffer; the noise scene writes its pixels directly
    step("create_bitmap");
    clear_allegro_error();
    buffer = create_bitmap(SCREEN_W_PX, SCREEN_H_PX);
    if (!buffer)
        fail_in_graphics(failed("create_bitmap"));
    if (buffer->w != SCREEN_W_PX || buffer->h != SCREEN_H_PX || bitmap_color_depth(buffer) != SHOW_DEPTH)
        fail_in_graphics("strikk: the back buffer is not 640x480 at 16 bits per pixel");

    // datafile: the checked bytes, loaded after the mode so pictures come in at 16 bpp
    step("loading data.wee");
    clear_allegro_error();
    data = image.load();
    if (!data)
        fail_in_graphics(std::string(DATAFILE_NAME) + ": cannot be loaded" +
                         (allegro_error[0] ? std::string(": ") + allegro_error : std::string()));
    if (std::optional<std::string> problem = check_catalogue(data))
        fail_in_graphics(std::string(DATAFILE_NAME) + ": " + *problem);

    // every instrument now: play_midi would otherwise reread the patch set at
    // every cycle and leak a file buffer each time; a missing set only silences the music
    step("load_midi_patches");
    load_midi_patches();
    step("the show");
    return 0;
}
