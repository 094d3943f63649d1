// Structural check of a datafile before Allegro's loader sees it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The largest datafile the check reads at all.
inline constexpr std::size_t DATAFILE_MAX_BYTES = std::size_t(256) << 20;

// Nullopt when the bytes of a datafile are well formed, so that Allegro's
// loader parses them safely and its players can use what it builds;
// otherwise why not, e.g. "offset 1234: object 5 ...".
std::optional<std::string> check_datafile_bytes(const unsigned char *bytes, std::size_t size);
