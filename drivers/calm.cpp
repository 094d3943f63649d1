// The calm presentation: changes held back while they would flash.
#include "calm.h"

#include <allegro.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace calm {
namespace {

constexpr std::size_t PIXELS = static_cast<std::size_t>(PICTURE_W) * PICTURE_H;

// a second of one picture clears the meter's memory: no need to feed it more
constexpr std::int64_t MOST_FED = SLOTS_PER_SECOND + 1;

// 1, yes, true or on, in any case
bool says_yes(const char *text)
{
    std::string word = text ? text : "";
    for (char &ch : word)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return word == "1" || word == "yes" || word == "true" || word == "on";
}

} // namespace

bool chosen()
{
    const char *set = std::getenv(ENVIRONMENT);
    if (set && *set)
        return says_yes(set);
    return says_yes(get_config_string(CONFIG_SECTION, CONFIG_KEY, ""));
}

Filter::Filter()
    : geometry_(flash::Geometry::of(PICTURE_W, PICTURE_H)), meter_(geometry_), shown_cells_(geometry_),
      candidate_cells_(geometry_), shown_(PIXELS, 0)
{
    shown_cells_.from_rgb565(shown_.data(), PICTURE_W);
}

const std::uint16_t *Filter::show(const std::uint16_t *screen, std::int64_t us)
{
    // the slots gone by since the last call, each showing what was shown; the
    // slot is the nearest, as instants of 1/60 s come rounded to microseconds
    const std::int64_t slot = (us * SLOTS_PER_SECOND + 500'000) / 1'000'000;
    if (!started_) {
        started_ = true;
        slot_ = slot;
    } else if (slot > slot_) {
        const std::int64_t gone = std::min(slot - slot_, MOST_FED);
        for (std::int64_t k = 0; k < gone; ++k)
            meter_.push(shown_cells_);
        slot_ = slot;
        changed_in_slot_ = false;
    }

    // the screen's picture, unless it would flash or this slot already has a new one
    changed_ = false;
    const bool differs = std::memcmp(screen, shown_.data(), PIXELS * sizeof(std::uint16_t)) != 0;
    if (differs && !changed_in_slot_) {
        candidate_cells_.from_rgb565(screen, PICTURE_W);
        if (meter_.peek(candidate_cells_).worst() <= SAFE_SHARE) {
            std::memcpy(shown_.data(), screen, PIXELS * sizeof(std::uint16_t));
            std::swap(shown_cells_, candidate_cells_);
            changed_in_slot_ = true;
            changed_ = true;
            ++shown_count_;
        }
    }
    holding_ = differs && !changed_;
    if (holding_)
        ++held_;
    return shown_.data();
}

} // namespace calm
