// Shared-memory buffers on SDL's Wayland surface.
#include "wayland.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace wayland {
namespace {

// the first version of wl_output with a request that ends the compositor's
// side of it: before it, an output the client destroys lives on there
constexpr uint32_t OUTPUT_RELEASE_VERSION = WL_OUTPUT_RELEASE_SINCE_VERSION;

} // namespace

// The listeners of our objects, with access to the surface's state.
struct Listeners {
    // A buffer the compositor has let go of.
    static void release(void *data, wl_buffer *)
    {
        static_cast<Surface::Buffer *>(data)->busy = false;
    }
    static constexpr wl_buffer_listener buffer{release};

    static void geometry(void *, wl_output *, int32_t, int32_t, int32_t, int32_t, int32_t, const char *,
                         const char *, int32_t)
    {
    }
    static void mode(void *, wl_output *, uint32_t, int32_t, int32_t, int32_t) {}
    static void done(void *, wl_output *) {}
    static void name(void *, wl_output *, const char *) {}
    // An output's scale, which buffers follow.
    static void scale(void *data, wl_output *, int32_t factor)
    {
        if (data)
            static_cast<Surface::Output *>(data)->scale = std::max(1, factor);
    }
    static constexpr wl_output_listener output{geometry, mode, done, scale, name, name};

    // The globals we use: shared memory and the outputs.
    static void global(void *data, wl_registry *registry, uint32_t name, const char *interface, uint32_t version)
    {
        auto *s = static_cast<Surface *>(data);
        if (std::strcmp(interface, wl_shm_interface.name) == 0 && !s->shm_) {
            s->shm_ = static_cast<wl_shm *>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 2) {
            auto o = std::make_unique<Surface::Output>();
            o->name = name;
            o->version = std::min<uint32_t>(version, OUTPUT_RELEASE_VERSION);
            o->output = static_cast<wl_output *>(wl_registry_bind(registry, name, &wl_output_interface, o->version));
            wl_output_add_listener(o->output, &output, o.get());
            s->outputs_.push_back(std::move(o));
        }
    }
    // An output unplugged: it no longer counts; its proxy lives until the
    // window on it is gone, since the compositor may still name it in events
    // SDL reads (a destroyed proxy reaches SDL's listeners as null).
    static void global_remove(void *data, wl_registry *, uint32_t name)
    {
        for (auto &o : static_cast<Surface *>(data)->outputs_)
            if (o->name == name)
                o->gone = true;
    }
    static constexpr wl_registry_listener registry{global, global_remove};
};

namespace {

struct Offers {
    bool seat = false;
    bool shm = false;
    bool output = false;
};

// A global of the compositor's, noted in Offers.
void note_global(void *data, wl_registry *, uint32_t, const char *interface, uint32_t)
{
    auto *o = static_cast<Offers *>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0)
        o->seat = true;
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        o->shm = true;
    else if (std::strcmp(interface, wl_output_interface.name) == 0)
        o->output = true;
}

void ignore_global_remove(void *, wl_registry *, uint32_t) {}

constexpr wl_registry_listener offers_listener{note_global, ignore_global_remove};

} // namespace

const char *refusal()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display)
        return "no Wayland display server answers at WAYLAND_DISPLAY";
    Offers offers;
    wl_registry *registry = wl_display_get_registry(display);
    bool answered = false;
    if (registry) {
        wl_registry_add_listener(registry, &offers_listener, &offers);
        answered = wl_display_roundtrip(display) >= 0;
        wl_registry_destroy(registry);
    }
    wl_display_disconnect(display);
    if (!answered)
        return "the Wayland display server does not answer";
    if (!offers.seat)
        return "the Wayland display server offers no seat";
    if (!offers.output)
        return "the Wayland display server has no screen";
    if (!offers.shm)
        return "the Wayland display server offers no shared memory";
    return nullptr;
}

namespace {

// Lets go of one of our outputs. An output the compositor still knows is
// named by its next wl_surface.enter or leave to any surface of ours, which
// libwayland hands SDL's listeners as NULL once the proxy is gone (SDL 2.26
// crashes on it): released where the compositor can forget it, else kept,
// mute, for the life of the connection.
void let_go(const Surface::Output &o)
{
    if (o.version >= OUTPUT_RELEASE_VERSION) {
        wl_output_release(o.output);
    } else {
        wl_proxy_set_user_data(reinterpret_cast<wl_proxy *>(o.output), nullptr);
        wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(o.output), nullptr);
    }
}

} // namespace

Surface::~Surface()
{
    for (Buffer &b : buffers_)
        free_buffer(b);
    for (auto &o : outputs_)
        let_go(*o);
    if (shm_)
        wl_shm_destroy(shm_);
    if (registry_)
        wl_registry_destroy(registry_);
    if (queue_)
        wl_event_queue_destroy(queue_);
}

bool Surface::open(wl_display *display, wl_surface *surface)
{
    display_ = display;
    surface_ = surface;
    queue_ = wl_display_create_queue(display);
    if (!queue_)
        return false;
    // the registry on our queue, so SDL never sees its events
    auto *wrapped = static_cast<wl_display *>(wl_proxy_create_wrapper(display));
    if (!wrapped)
        return false;
    wl_proxy_set_queue(reinterpret_cast<wl_proxy *>(wrapped), queue_);
    registry_ = wl_display_get_registry(wrapped);
    wl_proxy_wrapper_destroy(wrapped);
    wl_registry_add_listener(registry_, &Listeners::registry, this);
    // the globals, then the outputs' scales
    wl_display_roundtrip_queue(display, queue_);
    wl_display_roundtrip_queue(display, queue_);
    return shm_ != nullptr;
}

void Surface::attach(wl_surface *surface)
{
    for (Buffer &b : buffers_)
        free_buffer(b);
    surface_ = surface;
    std::erase_if(outputs_, [](const std::unique_ptr<Output> &o) {
        if (o->gone)
            let_go(*o);
        return o->gone;
    });
}

void Surface::unmap()
{
    wl_surface_attach(surface_, nullptr, 0, 0);
    wl_surface_commit(surface_);
    wl_display_flush(display_);
}

int Surface::scale() const
{
    int s = 1;
    for (const auto &o : outputs_)
        if (!o->gone)
            s = std::max(s, o->scale);
    return s;
}

void Surface::free_buffer(Buffer &b)
{
    if (last_ == &b)
        last_ = nullptr;
    if (b.buffer)
        wl_buffer_destroy(b.buffer);
    if (b.data)
        munmap(b.data, b.size);
    b = Buffer{};
}

bool Surface::make_buffer(Buffer &b, int w, int h)
{
    free_buffer(b);
    const int pitch = w * 4;
    const std::size_t size = static_cast<std::size_t>(pitch) * h;
    const int fd = memfd_create("strikk-picture", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
        close(fd);
        return false;
    }
    void *data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        close(fd);
        return false;
    }
    wl_shm_pool *pool = wl_shm_create_pool(shm_, fd, static_cast<int32_t>(size));
    b.buffer = wl_shm_pool_create_buffer(pool, 0, w, h, pitch, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    b.data = data;
    b.size = size;
    b.w = w;
    b.h = h;
    wl_buffer_add_listener(b.buffer, &Listeners::buffer, &b);
    return true;
}

void Surface::dispatch()
{
    if (queue_)
        wl_display_dispatch_queue_pending(display_, queue_);
}

bool Surface::present(int logical_w, int logical_h, const Draw &draw)
{
    dispatch();
    const int s = scale();
    const int w = logical_w * s, h = logical_h * s;
    if (w <= 0 || h <= 0)
        return false;

    // a buffer the compositor is not reading, of the size wanted: the one
    // drawn last where it is free, so that only what changed is drawn again
    Buffer *free = last_ && !last_->busy ? last_ : nullptr;
    for (Buffer &b : buffers_)
        if (!free && !b.busy)
            free = &b;
    if (!free)
        return false;
    bool intact = free == last_;
    if (free->w != w || free->h != h) {
        if (!make_buffer(*free, w, h))
            return false;
        intact = false;
    }

    // the picture, shown at the output's scale
    auto [first, end] = draw(static_cast<std::uint32_t *>(free->data), w, h, w * 4, intact);
    last_ = free;
    if (std::exchange(exposed_, false)) {
        first = 0;
        end = h;
    }
    if (first >= end)
        return true;
    free->busy = true;
    wl_surface_set_buffer_scale(surface_, s);
    wl_surface_attach(surface_, free->buffer, 0, 0);
    wl_surface_damage_buffer(surface_, 0, first, w, end - first);
    wl_surface_commit(surface_);
    wl_display_flush(display_);
    return true;
}

} // namespace wayland
