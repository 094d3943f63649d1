// Small helpers on POSIX file descriptors.
#pragma once

#include <cstddef>

// Writes all `size` bytes, retrying after signals; false with errno set on failure.
bool write_all(int fd, const void *data, std::size_t size);
