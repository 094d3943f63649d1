// The picture on a Wayland surface that SDL made: buffers of our own in
// shared memory, in device pixels at the output's scale, so that nothing
// scales the picture again after us and no GPU is needed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

struct wl_buffer;
struct wl_display;
struct wl_event_queue;
struct wl_output;
struct wl_registry;
struct wl_shm;
struct wl_surface;

namespace wayland {

// Draws a w x h picture into pixels of `pitch` bytes a row (0x00RRGGBB);
// `intact`: they still hold the last picture drawn, which need only be
// changed. Returns the rows it changed, [first, end).
using Draw = std::function<std::pair<int, int>(std::uint32_t *pixels, int w, int h, int pitch, bool intact)>;

// Why the compositor that WAYLAND_DISPLAY names cannot take the show, or
// nullptr when it answers and offers what SDL's window and our buffers need:
// a seat (SDL's video crashes in its start without one, 2.26 and 2.32 alike),
// a screen (SDL's video does not start without one) and shared memory. Asks
// it on a connection of its own.
const char *refusal();

class Surface {
public:
    Surface() = default;
    Surface(const Surface &) = delete;
    Surface &operator=(const Surface &) = delete;
    ~Surface();

    // Finds the compositor's shared memory and outputs, on an event queue of
    // our own; false when it offers no shared memory.
    bool open(wl_display *display, wl_surface *surface);

    // Moves to the surface of a new window, with new buffers, and lets go of
    // the outputs the compositor removed before the old window was destroyed.
    // The outputs, the registry and the queue live on: the compositor names
    // every binding of an output in the events of every surface on it, and a
    // binding destroyed while the output lives reaches SDL's listeners as null.
    void attach(wl_surface *surface);

    // Takes the picture off the surface, which the compositor then no longer shows.
    void unmap();

    // Draws a picture for a window of logical_w x logical_h into a free
    // buffer and commits it; false when every buffer is still the compositor's.
    bool present(int logical_w, int logical_h, const Draw &draw);

    // The next present commits the whole picture, changed or not: the
    // surface was mapped anew, or libdecor asks for a commit.
    void expose() { exposed_ = true; }

    // Takes in the compositor's answers to our objects; the display thread,
    // after SDL has read the connection.
    void dispatch();

    // The largest scale of the outputs there are, which buffers are drawn at.
    int scale() const;

    struct Buffer {
        wl_buffer *buffer = nullptr;
        void *data = nullptr;
        std::size_t size = 0;
        int w = 0, h = 0;
        bool busy = false;
    };
    struct Output {
        wl_output *output = nullptr;
        std::uint32_t name = 0;  // the compositor's global
        std::uint32_t version = 0;
        int scale = 1;
        bool gone = false;       // the compositor has removed it
    };

private:
    void free_buffer(Buffer &b);
    bool make_buffer(Buffer &b, int w, int h);

    wl_display *display_ = nullptr;
    wl_surface *surface_ = nullptr;
    wl_event_queue *queue_ = nullptr;
    wl_registry *registry_ = nullptr;
    wl_shm *shm_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    std::vector<Buffer> buffers_ = std::vector<Buffer>(3);
    Buffer *last_ = nullptr;  // the buffer drawn last
    bool exposed_ = false;    // the next present commits the whole buffer

    friend struct Listeners;
};

} // namespace wayland
