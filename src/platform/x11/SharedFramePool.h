#pragma once

#include <QImage>

#include <cstddef>
#include <memory>
#include <xcb/shm.h>

namespace tessary {

class X11Connection;

// Memory that the X server writes grabbed pixels into, handed to it by file descriptor and kept between
// grabs: fresh memory costs a page fault per page on both sides, which is most of a grab's time. A frame
// is lent to one grab and then to the image made from it; it comes back when the image's last copy is
// gone, so a later grab never writes into pixels still in use. Idle frames are kept up to a number, the
// largest. Nothing of it is visible to other processes, and it all goes with the process.
class SharedFramePool {
    struct Frame;
    struct State;

public:
    // A frame lent out; gives it back when destroyed unless it became an image.
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&&) noexcept;
        Lease& operator=(Lease&&) noexcept;
        ~Lease();

        explicit operator bool() const { return m_frame != nullptr; }
        xcb_shm_seg_t segment() const;
        unsigned char* data() const;
        // An image over the frame's first bytes, which holds the frame until its last copy is gone.
        QImage toImage(QSize size, qsizetype bytesPerLine, QImage::Format format) &&;

    private:
        friend class SharedFramePool;
        Lease(std::shared_ptr<State> pool, std::unique_ptr<Frame> frame);

        std::shared_ptr<State> m_pool;
        std::unique_ptr<Frame> m_frame;
    };

    // Nothing when the server's MIT-SHM cannot take memory by descriptor (before version 1.2).
    // keptFrames idle frames are kept for later grabs, the largest ones; a stream whose frames wait in a
    // queue keeps as many as may wait.
    static std::unique_ptr<SharedFramePool> open(std::shared_ptr<X11Connection> connection,
                                                 std::size_t keptFrames = 1);
    ~SharedFramePool();
    SharedFramePool(const SharedFramePool&) = delete;
    SharedFramePool& operator=(const SharedFramePool&) = delete;

    // A frame of at least bytes that nothing else uses, attached to the server; empty when none could be
    // made (the server refused it, as one on another machine does, or memory ran out). The grabbing thread
    // only.
    Lease take(std::size_t bytes);

private:
    explicit SharedFramePool(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
};

} // namespace tessary
