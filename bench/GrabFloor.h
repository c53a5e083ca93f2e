#pragma once

#include "platform/x11/SharedImageSegment.h"

#include <QRect>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace tessary::bench {

// The least a grab of the screen can cost: one MIT-SHM GetImage of the root window into a segment made
// and touched beforehand, on a connection of its own, with nothing done to the pixels afterwards.
class GrabFloor {
public:
    explicit GrabFloor(const QRect& screen)
        : m_screen(screen)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection) != 0)
            throw std::runtime_error("the grab floor cannot connect to the X server");
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        m_segment = std::make_unique<SharedImageSegment>(m_connection, std::size_t(screen.width()) *
                                                                           std::size_t(screen.height()) * 4);
        if (!m_segment->attached())
            throw std::runtime_error("the grab floor has no shared memory segment");
        // Both sides fault the pages in once, before any timing.
        milliseconds();
        volatile unsigned char sum = 0;
        for (std::size_t i = 0; i < m_segment->size(); i += 4096)
            sum = sum + m_segment->data()[i];
    }
    ~GrabFloor()
    {
        m_segment.reset();
        xcb_disconnect(m_connection);
    }
    GrabFloor(const GrabFloor&) = delete;
    GrabFloor& operator=(const GrabFloor&) = delete;

    double milliseconds()
    {
        const auto start = std::chrono::steady_clock::now();
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
            m_connection,
            xcb_shm_get_image(m_connection, m_root, int16_t(m_screen.x()), int16_t(m_screen.y()),
                              uint16_t(m_screen.width()), uint16_t(m_screen.height()), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, m_segment->segment(), 0),
            nullptr);
        const double elapsed =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        if (reply == nullptr)
            throw std::runtime_error("the grab floor's GetImage failed");
        std::free(reply);
        return elapsed;
    }

private:
    QRect m_screen;
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    std::unique_ptr<SharedImageSegment> m_segment;
};

} // namespace tessary::bench
