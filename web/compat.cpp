// What the show's core expects of a Debian system and emscripten's C library
// lacks: sealable memory files (glibc's random numbers: src/rand-glibc.cpp).
#include <allegro.h>
#include <allegro/internal/aintern.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

int memory_files = 0;

} // namespace

extern "C" {

// A memory file: a file of the in-memory file system under a name of its own
// (a duplicate of its descriptor reopens it by that name, so it keeps one).
int memfd_create(const char *, unsigned int)
{
    const std::string name = "/tmp/.memfd-" + std::to_string(++memory_files);
    return ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

int __real_fcntl(int fd, int cmd, ...);

// fcntl, with seal requests accepted: nothing else in this process writes the
// file once the datafile is in it.
int __wrap_fcntl(int fd, int cmd, ...)
{
    va_list args;
    va_start(args, cmd);
    const long arg = va_arg(args, long);
    va_end(args);
    if (cmd == F_ADD_SEALS)
        return 0;
    if (cmd == F_GET_SEALS)
        return F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;
    return __real_fcntl(fd, cmd, arg);
}

// Allegro's own driver lists, which a platform of Allegro's would fill: empty,
// since the back end's system driver hands out all the drivers.
_DRIVER_INFO _gfx_driver_list[]      = {{0, nullptr, 0}};
_DRIVER_INFO _digi_driver_list[]     = {{0, nullptr, 0}};
_DRIVER_INFO _midi_driver_list[]     = {{0, nullptr, 0}};
_DRIVER_INFO _joystick_driver_list[] = {{0, nullptr, 0}};
_DRIVER_INFO _timer_driver_list[]    = {{0, nullptr, 0}};
_DRIVER_INFO _keyboard_driver_list[] = {{0, nullptr, 0}};
_DRIVER_INFO _mouse_driver_list[]    = {{0, nullptr, 0}};
}
