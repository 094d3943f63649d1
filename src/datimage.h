// A datafile read once into memory, checked there, and loaded by Allegro
// from those very bytes: whatever replaces the file on disk in between
// never reaches the loader.
#pragma once

#include <allegro.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// The bytes of one datafile, held in a file of this process that nobody can
// change once read (a sealed memory file on Linux, a temporary file shared
// with no writer on Windows) until they are loaded or released.
class DatafileImage {
public:
    DatafileImage() = default;
    ~DatafileImage() { release(); }
    DatafileImage(const DatafileImage &) = delete;
    DatafileImage &operator=(const DatafileImage &) = delete;

    // Reads the regular file at `path` with one open that never blocks.
    // Nullopt when done; otherwise why not, e.g. "No such file or directory",
    // "not a regular file" (a FIFO, a device) or "datafile of 300000000
    // bytes, more than 268435456".
    std::optional<std::string> read(const char *path);

    // Holds a copy of bytes from elsewhere, as read() would hold a file of them.
    std::optional<std::string> assign(const unsigned char *bytes, std::size_t size);

    const unsigned char *data() const { return bytes_; }
    std::size_t size() const { return size_; }

    // The structural check of the held bytes (check_datafile_bytes).
    std::optional<std::string> check() const;

    // Loads the held bytes as load_datafile loads a file, at the current
    // colour depth, and releases them. Null when Allegro fails.
    DATAFILE *load();

    // Frees the bytes.
    void release();

private:
    // Makes the written file unchangeable and maps its bytes; closes it on failure.
    std::optional<std::string> seal(int memory, std::size_t size);
    // A descriptor of its own on the held file, at the first byte; -1 on failure.
    int own_descriptor() const;
    // "datafile of N bytes, more than LIMIT".
    static std::string too_large(std::uint64_t size);

    int memory_ = -1;
    const unsigned char *bytes_ = nullptr;
    std::size_t size_ = 0;
};

// Reads and checks the file at `path`; nullopt when it is a sound datafile.
std::optional<std::string> check_datafile_file(const char *path);
