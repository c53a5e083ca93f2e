#include "platform/x11/SharedFramePool.h"

#include "platform/x11/X11Connection.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace tessary {

struct SharedFramePool::Frame {
    xcb_shm_seg_t segment = 0;
    unsigned char* data = nullptr;
    std::size_t capacity = 0;
};

// Shared by the pool and its leases: an image may outlive the grabber. xcb requests may come from any
// thread, so a frame whose last image goes on another thread is detached there.
struct SharedFramePool::State {
    std::shared_ptr<X11Connection> connection;
    std::mutex mutex;
    // Frames not lent out, at most `kept` of them.
    std::vector<std::unique_ptr<Frame>> idle;
    std::size_t kept = 1;
    // Frames come back to an open pool only; after the grabber has gone each goes with its last image.
    bool open = true;

    ~State()
    {
        for (std::unique_ptr<Frame>& frame : idle)
            release(std::move(frame));
    }

    void release(std::unique_ptr<Frame> frame) const
    {
        if (!frame)
            return;
        xcb_connection_t* c = connection->get();
        xcb_shm_detach(c, frame->segment);
        xcb_flush(c);
        // The server maps the memory from the descriptor on its own; this side can let go at once.
        ::munmap(frame->data, frame->capacity);
    }

    // Memory of bytes attached to the server; nothing when either side could not have it.
    std::unique_ptr<Frame> make(std::size_t bytes) const
    {
        if (bytes == 0)
            return nullptr;
        const int descriptor = ::memfd_create("tessary-grab", MFD_CLOEXEC);
        if (descriptor < 0)
            return nullptr;
        void* address = MAP_FAILED;
        if (::ftruncate(descriptor, off_t(bytes)) == 0)
            address = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
        if (address == MAP_FAILED) {
            ::close(descriptor);
            return nullptr;
        }
        xcb_connection_t* c = connection->get();
        auto frame = std::make_unique<Frame>();
        frame->segment = xcb_generate_id(c);
        frame->data = static_cast<unsigned char*>(address);
        frame->capacity = bytes;
        // xcb closes the descriptor once it is sent.
        xcb_generic_error_t* error =
            xcb_request_check(c, xcb_shm_attach_fd_checked(c, frame->segment, descriptor, /*read_only=*/0));
        if (error != nullptr) {
            std::free(error);
            ::munmap(address, bytes);
            return nullptr;
        }
        return frame;
    }

    void giveBack(std::unique_ptr<Frame> frame)
    {
        std::unique_lock lock(mutex);
        if (open && idle.size() < kept) {
            idle.push_back(std::move(frame));
            return;
        }
        // Full: the larger frames are the ones kept.
        auto smallest = std::min_element(
            idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a->capacity < b->capacity; });
        if (open && smallest != idle.end() && (*smallest)->capacity < frame->capacity)
            std::swap(*smallest, frame);
        lock.unlock();
        release(std::move(frame));
    }
};

SharedFramePool::Lease::Lease(std::shared_ptr<State> pool, std::unique_ptr<Frame> frame)
    : m_pool(std::move(pool))
    , m_frame(std::move(frame))
{}

SharedFramePool::Lease::Lease(Lease&&) noexcept = default;

SharedFramePool::Lease& SharedFramePool::Lease::operator=(Lease&& other) noexcept
{
    if (this != &other) {
        if (m_frame)
            m_pool->giveBack(std::move(m_frame));
        m_pool = std::move(other.m_pool);
        m_frame = std::move(other.m_frame);
    }
    return *this;
}

SharedFramePool::Lease::~Lease()
{
    if (m_frame)
        m_pool->giveBack(std::move(m_frame));
}

xcb_shm_seg_t SharedFramePool::Lease::segment() const
{
    return m_frame->segment;
}

unsigned char* SharedFramePool::Lease::data() const
{
    return m_frame->data;
}

QImage SharedFramePool::Lease::toImage(QSize size, qsizetype bytesPerLine, QImage::Format format) &&
{
    auto* held = new Lease(std::move(*this));
    QImage image(
        held->data(), size.width(), size.height(), bytesPerLine, format,
        [](void* lease) { delete static_cast<Lease*>(lease); }, held);
    if (image.isNull())
        delete held;
    return image;
}

std::unique_ptr<SharedFramePool> SharedFramePool::open(std::shared_ptr<X11Connection> connection,
                                                       std::size_t keptFrames)
{
    xcb_connection_t* c = connection->get();
    if (!connection->hasExtension(&xcb_shm_id))
        return nullptr;
    const XcbReply<xcb_shm_query_version_reply_t> version(
        xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    // Attaching by descriptor came with version 1.2.
    if (!version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 2))
        return nullptr;
    auto state = std::make_shared<State>();
    state->connection = std::move(connection);
    state->kept = std::max<std::size_t>(1, keptFrames);
    return std::unique_ptr<SharedFramePool>(new SharedFramePool(std::move(state)));
}

SharedFramePool::SharedFramePool(std::shared_ptr<State> state)
    : m_state(std::move(state))
{}

SharedFramePool::~SharedFramePool()
{
    std::vector<std::unique_ptr<Frame>> idle;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->open = false;
        idle = std::move(m_state->idle);
    }
    for (std::unique_ptr<Frame>& frame : idle)
        m_state->release(std::move(frame));
}

SharedFramePool::Lease SharedFramePool::take(std::size_t bytes)
{
    std::unique_ptr<Frame> frame;
    {
        std::lock_guard lock(m_state->mutex);
        auto fits = std::find_if(m_state->idle.begin(), m_state->idle.end(),
                                 [bytes](const auto& idle) { return idle->capacity >= bytes; });
        if (fits == m_state->idle.end() && !m_state->idle.empty())
            fits = m_state->idle.begin();
        if (fits != m_state->idle.end()) {
            frame = std::move(*fits);
            m_state->idle.erase(fits);
        }
    }
    if (frame && frame->capacity >= bytes)
        return Lease(m_state, std::move(frame));
    // Too small for this grab (a larger screen or window): made anew at the size needed.
    m_state->release(std::move(frame));
    frame = m_state->make(bytes);
    if (!frame)
        return {};
    return Lease(m_state, std::move(frame));
}

} // namespace tessary
