// The calm presentation in a worker of the page (web/site/calm-worker.js):
// calm::Filter judges the pictures the page takes, off the show's thread.
#include "calm.h"

#include <emscripten.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// what calm_show answers
constexpr int SAME    = 0;  // the screen is the picture shown
constexpr int SHOWN   = 1;  // the screen is shown from now on
constexpr int HOLDING = 2;  // the screen's change is held back: ask again later

std::unique_ptr<calm::Filter> filter;
std::vector<std::uint16_t> screen_pixels(static_cast<std::size_t>(calm::PICTURE_W) * calm::PICTURE_H);

} // namespace

extern "C" {

// Where the worker puts the screen to judge (PICTURE_W x PICTURE_H r5g6b5).
EMSCRIPTEN_KEEPALIVE std::uint16_t *calm_screen()
{
    return screen_pixels.data();
}

// A new show: a filter that has shown nothing yet.
EMSCRIPTEN_KEEPALIVE void calm_reset()
{
    filter = std::make_unique<calm::Filter>();
}

// Judges the screen at `ms` on the page's clock: SAME, SHOWN or HOLDING.
EMSCRIPTEN_KEEPALIVE int calm_show(double ms)
{
    if (!filter)
        calm_reset();
    filter->show(screen_pixels.data(), static_cast<std::int64_t>(ms * 1000.0));
    return filter->changed() ? SHOWN : filter->holding() ? HOLDING : SAME;
}

// Refreshes so far at which a change was held back.
EMSCRIPTEN_KEEPALIVE long calm_held()
{
    return filter ? filter->held() : 0;
}
}
