// The show cycle: music, title, the five scenes, end picture.
#include "data.h"
#include "driver.h"
#include "show.h"

namespace {

constexpr int TITLE_HOLD_MS = 7500;
constexpr int END_HOLD_MS = 12500;

} // namespace

int play_show()
{
    for (;;) {
        // music, title picture and its sound
        play_midi(midi(MUSIC_MIDI), 0);
        blit(bmp(TITLE_BMP), screen, 0, 0, 0, 0, SCREEN_W_PX, SCREEN_H_PX);
        play_effect(TITLE_SAMPLE);
        rest(TITLE_HOLD_MS);

        // the five scenes
        scene_gaar();
        scene_etesopp();
        scene_landskapsbilde();
        scene_zoom();
        terror_strikk();

        // end picture
        blit(bmp(END_BMP), screen, 0, 0, 0, 0, SCREEN_W_PX, SCREEN_H_PX);
        rest(END_HOLD_MS);

        if (loop == -1)
            return 0;
    }
}
