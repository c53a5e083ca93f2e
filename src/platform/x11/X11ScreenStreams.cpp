/*
 * Captures the screen or a window repeatedly, with one thread per stream that waits until a frame
 * is due, grabs it, draws the pointer and calls the frame handler. The connection is opened before
 * the thread starts, so a display that cannot be reached throws out of start(). Later errors go to
 * the error handler and end the thread. From then on the connection, grabber and pointer belong to
 * that thread, and m_stopping, guarded by m_mutex, is how the destructor tells it to finish.
 */
#include "platform/x11/X11ScreenStreams.h"

#include "platform/common/Error.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"
#include "platform/x11/X11ScreenGrabber.h"

#include <QPainter>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <xcb/xfixes.h>

namespace tessary {
namespace {

// Frames kept for reuse: the one being grabbed and one to spare, as a frame is converted for the encoder
// before the next grab.
constexpr std::size_t kKeptFrames = 2;

// The pointer's picture, kept while the server's cursor stays the same.
struct Pointer {
    uint32_t serial = 0;
    QImage image;
    QPoint hotSpot;
};

// Both handlers run on the capture thread. The destructor joins that thread, so a handler must not
// destroy its own stream.
class X11ScreenStream final : public ScreenStream {
public:
    X11ScreenStream(const QString& display, const ScreenStreamSettings& settings, ScreenFrameHandler onFrame,
                    StreamErrorHandler onError)
        : m_settings(settings)
        , m_onFrame(std::move(onFrame))
        , m_onError(std::move(onError))
        , m_connection(std::make_shared<X11Connection>(display))
        , m_grabber(m_connection, m_settings.window.has_value(), kKeptFrames, false)
    {
        if (m_settings.showsCursor) {
            xcb_connection_t* c = m_connection->get();
            XcbReply<xcb_xfixes_query_version_reply_t> version(
                xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
            m_cursor = version != nullptr;
        }
        // Comes last, because run() uses the other members at once.
        m_thread = std::thread([this] { run(); });
    }

    ~X11ScreenStream() override
    {
        {
            // Set under the mutex, so that the change cannot fall between the thread's check of
            // the flag and its going to sleep, where the wake-up would be lost.
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        // A grab or handler call in progress finishes first, and no handler is called once this
        // returns.
        m_thread.join();
    }

private:
    void run()
    {
        // The first deadline is already due, so the first frame is taken without waiting.
        auto next = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                // Returns true only for a stop, and false when the deadline has come. A deadline
                // in the past does not skip the check, so a stream running late can still be
                // stopped.
                if (m_wake.wait_until(lock, next, [this] { return m_stopping; }))
                    return;
            }
            // Taken before the grab, so the time does not include how long reading the pixels
            // took.
            const auto captured = std::chrono::steady_clock::now();

            try {
                std::optional<QImage> frame = grab();

                // A window that is not shown right now gives no frame, as an unchanged screen gives none.
                if (frame && !frame->isNull())
                    m_onFrame(*frame, captured.time_since_epoch());
            } catch (const Error& error) {
                if (m_onError)
                    m_onError(error.message());
                return;
            }
            // A late frame is made up for by taking the next one at once; behind by more than a frame, the
            // frames missed are given up rather than taken in a burst.
            next += m_settings.minimumFrameInterval;
            // With an interval of 100 ms and next at 200, a time of 250 keeps 200 and the frame is
            // taken at once. A time of 350 is past 300, so next becomes 350 and the schedule
            // restarts there.
            if (const auto now = std::chrono::steady_clock::now();
                next + m_settings.minimumFrameInterval < now)
                next = now;
        }
    }

    std::optional<QImage> grab()
    {
        std::optional<QImage> frame;
        QPoint origin;
        if (m_settings.window) {
            frame = m_grabber.grabWindow(*m_settings.window);
            if (frame && m_cursor) {
                xcb_connection_t* c = m_connection->get();
                const XcbReply<xcb_translate_coordinates_reply_t> offset(xcb_translate_coordinates_reply(
                    c, xcb_translate_coordinates(c, *m_settings.window, m_connection->root(), 0, 0),
                    nullptr));
                // The window went away after its pixels were read; without its position the
                // pointer cannot be placed, so the frame is dropped.
                if (!offset)
                    return std::nullopt;
                origin = QPoint(offset->dst_x, offset->dst_y);
            }
        } else {
            frame = m_grabber.grabArea(m_settings.area);
            origin = m_settings.area.topLeft();
        }
        if (frame && m_cursor)
            drawPointer(*frame, origin);
        return frame;
    }

    void drawPointer(QImage& frame, QPoint origin)
    {
        xcb_connection_t* c = m_connection->get();
        const XcbReply<xcb_xfixes_get_cursor_image_reply_t> cursor(
            xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
        if (!cursor || cursor->width == 0 || cursor->height == 0)
            return;
        // Only the picture and hot spot are cached. The position comes from the new reply each
        // time.
        if (m_pointer.image.isNull() || cursor->cursor_serial != m_pointer.serial) {
            // 32-bit premultiplied ARGB, one pixel per item.
            const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
            QImage image(cursor->width, cursor->height, QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < cursor->height; ++y)
                std::memcpy(image.scanLine(y), pixels + std::size_t(y) * cursor->width, cursor->width * 4u);
            m_pointer = Pointer{.serial = cursor->cursor_serial,
                                .image = std::move(image),
                                .hotSpot = QPoint(cursor->xhot, cursor->yhot)};
        }
        if (frame.format() != QImage::Format_RGB32 && frame.format() != QImage::Format_ARGB32_Premultiplied)
            frame = frame.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&frame);
        // The hot spot has to land on the pointer's position within the frame: pointer (500, 300),
        // hot spot (4, 2) and origin (100, 50) draw the picture at (396, 248). What falls outside
        // the frame is clipped.
        painter.drawImage(QPoint(cursor->x, cursor->y) - m_pointer.hotSpot - origin, m_pointer.image);
    }

    const ScreenStreamSettings m_settings;
    ScreenFrameHandler m_onFrame;
    StreamErrorHandler m_onError;
    std::shared_ptr<X11Connection> m_connection;
    // Declared after m_settings and m_connection, since its initialiser reads both and members are
    // set up in declaration order.
    X11ScreenGrabber m_grabber;
    bool m_cursor = false;
    Pointer m_pointer;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace

X11ScreenStreams::X11ScreenStreams(QString display)
    : m_display(std::move(display))
{}

std::unique_ptr<ScreenStream> X11ScreenStreams::start(const ScreenStreamSettings& settings,
                                                      ScreenFrameHandler onFrame, StreamErrorHandler onError)
{
    return std::make_unique<X11ScreenStream>(m_display, settings, std::move(onFrame), std::move(onError));
}

} // namespace tessary
