// The show's pictures, painted with Allegro's drawing API into memory bitmaps.
#pragma once

#include <string>

// Writes the show's 13 pictures as 24-bit BMP files into `dir`; Allegro must be installed (SYSTEM_NONE is enough). Returns false on a write failure.
bool make_pictures(const std::string &dir);

// the sizes of the program's icon, in pixels a side
inline constexpr int ICON_SIZES[] = {16, 32, 48, 64, 128, 256, 512};

// Writes the program's icon at every size of ICON_SIZES into `dir` as 32-bit
// TGA files icon-<size>.tga, opacity in the alpha channel. Returns false on a write failure.
bool make_icons(const std::string &dir);
