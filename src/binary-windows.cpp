// Files in binary mode on Windows, as on Linux: the C runtime would otherwise
// open every file in text mode, turning CR LF into LF as data.wee is read and
// LF into CR LF in every list written. Set before main, for every open and
// fopen that names no mode, and for the standard streams.
#include <cstdio>
#include <initializer_list>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

namespace {

// The C runtime's default mode, and the standard streams', made binary.
bool make_binary()
{
    _fmode = _O_BINARY;
    for (std::FILE *stream : {stdin, stdout, stderr})
        _setmode(_fileno(stream), _O_BINARY);
    return true;
}

const bool binary = make_binary();

} // namespace
