/*
 * Draws known pixels into a test X server and compares them with what a grab returns. Images from
 * testPattern or solid are uploaded as a pixmap that becomes a window's or the root's background,
 * so the server can repaint them without the client. XClient owns one xcb connection, and xcb only
 * queues requests until something flushes them, so the methods that change a window or the root
 * end in sync or waitViewable. firstDifference then compares two images and gives an empty string
 * when they match.
 */
#pragma once

// Windows made by a separate X client, for tests of capture: they stand for other applications' windows.
// Header-only so that the application tests can use it too.

#include "support/EventLoop.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <xcb/xcb.h>

namespace tessary::test {

// Every pixel differs from its neighbours, so a shifted or scaled grab cannot match by accident.
inline QImage testPattern(QSize size, int seed = 0)
{
    // Red steps by 7 a column, green by 5 a row, and blue mixes both. With seed 0 the pixel at 0,0
    // is (0, 0, 0), at 1,0 it is (7, 0, 3) and at 0,1 it is (0, 5, 11). The seed moves red and
    // green only, so patterns with seeds 1 and 2 differ in every pixel. Values repeat after 256
    // columns or rows.
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           qRgb((x * 7 + seed) % 256, (y * 5 + seed * 3) % 256, (x * 3 + y * 11) % 256));
    return image;
}

inline QImage solid(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// createWindow leaves out the property of a field that keeps its default, so a test names only
// what it checks. The geometry must be given, because X refuses a window of zero width or height.
// Designated initializers have to follow the order of the fields here.
struct FixtureWindowSpec {
    QRect geometry{};
    QImage content{}; // the window's background, drawn by the server itself on every exposure
    QString title{};
    QByteArray instanceName{};
    QByteArray className{};
    std::optional<quint32> pid{};
    bool overrideRedirect = false;
    // A fraction of the full 32-bit range: 0xffffffff is opaque and 0x80000000 is about half.
    std::optional<quint32> opacity{};
    QByteArray type{}; // an _NET_WM_WINDOW_TYPE_… atom name
};

// Copying is deleted because the destructor closes the connection. The server destroys a client's
// windows when its connection closes, so an XClient has to live as long as a test uses its
// windows.
class XClient {
public:
    explicit XClient(const QString& display)
    {
        // xcb_connect returns an object even when it fails, so the error state has to be asked for
        // separately.
        m_connection = xcb_connect(display.toLocal8Bit().constData(), nullptr);
        if (xcb_connection_has_error(m_connection) != 0)
            throw std::runtime_error("cannot connect to the test X server");
        // The screen data lies inside the connection's own setup block: it is not freed here and
        // is valid only until xcb_disconnect.
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    ~XClient() { xcb_disconnect(m_connection); }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    xcb_connection_t* connection() const { return m_connection; }
    xcb_window_t root() const { return m_screen->root; }

    xcb_atom_t atom(const char* name)
    {
        // The 0 asks the server to create the atom when nobody has used the name yet, so
        // properties can be set without a window manager. The call waits for a reply, which the
        // caller of xcb must free.
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // A pixmap holding image (depth 24).
    xcb_pixmap_t pixmap(const QImage& source)
    {
        // RGB32 takes four bytes a pixel with no padding at the end of a row, so bytesPerLine
        // times rows is the exact length of the data sent below.
        const QImage image = source.convertToFormat(QImage::Format_RGB32);
        const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
        xcb_create_pixmap(m_connection, 24, pixmap, root(), uint16_t(image.width()),
                          uint16_t(image.height()));
        const xcb_gcontext_t gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, gc, pixmap, 0, nullptr);
        // In bands, to stay inside the request size limit.
        const int band = std::max(1, 60000 / std::max(1, image.width()));
        // An image 640 wide gives bands of 60000 / 640 = 93 rows, or 238080 bytes, below the
        // 262140 bytes a core request can hold. A height of 480 then takes five full bands and one
        // of 15 rows.
        for (int y = 0; y < image.height(); y += band) {
            const int rows = std::min(band, image.height() - y);
            xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(image.width()),
                          uint16_t(rows), 0, int16_t(y), 0, 24, uint32_t(image.bytesPerLine() * rows),
                          image.constScanLine(y));
        }
        // Only the graphics context is freed; the pixmap passes to the caller, who has to free it.
        xcb_free_gc(m_connection, gc);
        return pixmap;
    }

    // Paints the root window's background with image (from the top-left corner).
    void setRootBackground(const QImage& image)
    {
        const xcb_pixmap_t background = pixmap(image);
        xcb_change_window_attributes(m_connection, root(), XCB_CW_BACK_PIXMAP, &background);
        // Changing the background attribute repaints nothing by itself. A width and height of 0
        // clear everything to the far edges, which draws the new background.
        xcb_clear_area(m_connection, 0, root(), 0, 0, 0, 0);
        // The server holds the pixmap for as long as the window uses it as background, so giving
        // up the id here is allowed.
        xcb_free_pixmap(m_connection, background);
        sync();
    }

    // Creates and maps the window, and waits until it is shown.
    xcb_window_t createWindow(const FixtureWindowSpec& spec)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        const xcb_pixmap_t background =
            pixmap(spec.content.isNull() ? solid(spec.geometry.size(), Qt::gray) : spec.content);
        // The values have to stand in the order of their mask bits, background pixmap before
        // override-redirect, whatever order the mask is written in.
        const uint32_t values[] = {background, spec.overrideRedirect ? 1u : 0u};
        // The window takes the root's depth, and its background pixmap has depth 24, so the root
        // must have depth 24 or the server refuses the window.
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, root(), int16_t(spec.geometry.x()),
                          int16_t(spec.geometry.y()), uint16_t(spec.geometry.width()),
                          uint16_t(spec.geometry.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          m_screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_free_pixmap(m_connection, background);
        // Position and size given by the user, static gravity: a window manager keeps the client where
        // it was asked to be and puts its frame around it.
        uint32_t hints[18] = {};
        hints[0] = 1 | 2 | 4 | 8 | 512;
        hints[1] = uint32_t(spec.geometry.x());
        hints[2] = uint32_t(spec.geometry.y());
        hints[3] = uint32_t(spec.geometry.width());
        hints[4] = uint32_t(spec.geometry.height());
        hints[17] = 10;
        // This and the other properties are set before the window is mapped, because a window
        // manager reads them when it takes the window over.
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        if (!spec.title.isEmpty()) {
            const QByteArray title = spec.title.toUtf8();
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                                atom("UTF8_STRING"), 8, uint32_t(title.size()), title.constData());
        }
        if (!spec.className.isEmpty() || !spec.instanceName.isEmpty()) {
            // WM_CLASS is two strings in one value, instance first, each with its own terminator:
            // "alpha" and "Alpha" make 12 bytes. If one name is empty its terminator still goes
            // in, so the other keeps its place.
            const QByteArray wmClass = spec.instanceName + '\0' + spec.className + '\0';
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS,
                                XCB_ATOM_STRING, 8, uint32_t(wmClass.size()), wmClass.constData());
        }
        if (spec.pid)
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &*spec.pid);
        if (spec.opacity)
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_OPACITY"),
                                XCB_ATOM_CARDINAL, 32, 1, &*spec.opacity);
        if (!spec.type.isEmpty()) {
            const xcb_atom_t type = atom(spec.type.constData());
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"),
                                XCB_ATOM_ATOM, 32, 1, &type);
        }
        xcb_map_window(m_connection, window);
        // A window manager receives the map request in the server's place and shows the window
        // only after framing it, so a sync alone could return too early.
        waitViewable(window, true);
        return window;
    }

    // Without a window manager the server restacks at once. With one, the request is redirected to
    // it, and sync does not wait for it to act.
    void raise(xcb_window_t window)
    {
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(m_connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        sync();
    }

    void unmap(xcb_window_t window)
    {
        xcb_unmap_window(m_connection, window);
        waitViewable(window, false);
    }

    // Destroying is not redirected to a window manager, so after the sync the id is already
    // invalid.
    void destroy(xcb_window_t window)
    {
        xcb_destroy_window(m_connection, window);
        sync();
    }

    // Asks the window manager to activate the window, as a pager would.
    void activate(xcb_window_t window)
    {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;
        // The message goes to the root window, where the window manager listens, while
        // event.window names the window meant. The sync only ensures that the server has it, so
        // callers must wait for the activation itself.
        xcb_send_event(m_connection, 0, root(),
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&event));
        sync();
    }

    // Where the window's own area is on the screen now, wherever the window manager placed it.
    QRect placedOnRoot(xcb_window_t window)
    {
        // The position in the geometry reply is relative to the parent, which is a frame under a
        // window manager. So only the size is taken from it, and the window's 0,0 is translated to
        // root coordinates. If either reply is missing the result is a null rectangle.
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, root(), 0, 0), nullptr);
        QRect placed;
        if (geometry != nullptr && origin != nullptr)
            placed = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
        free(geometry);
        free(origin);
        return placed;
    }

    std::optional<xcb_window_t> activeWindow()
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, root(), atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1),
            nullptr);
        std::optional<xcb_window_t> result;
        // Four bytes are exactly one window id. A root without the property gives length 0 and an
        // empty result.
        if (reply != nullptr && xcb_get_property_value_length(reply) == 4)
            result = *static_cast<xcb_window_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return result;
    }

    // Waits (running the test's events, so the application can answer its window manager) until the
    // window is viewable, or not.
    void waitViewable(xcb_window_t window, bool viewable)
    {
        const bool reached =
            waitUntil([&] { return isViewable(window) == viewable; }, std::chrono::seconds(20));
        if (!reached) {
            xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
            xcb_query_tree_reply_t* tree =
                xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr);
            // A map state of -1 means the window no longer exists, and a parent other than the
            // root means that it was put into a frame. The text is built before the replies are
            // freed, and the throw comes last.
            const std::string state = "fixture window did not change its state (map state " +
                                      std::to_string(reply != nullptr ? reply->map_state : -1) + ", parent " +
                                      std::to_string(tree != nullptr ? tree->parent : 0) + ", root " +
                                      std::to_string(root()) + ")";
            std::free(reply);
            std::free(tree);
            throw std::runtime_error(state);
        }
    }

    bool isViewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
        // Viewable means that the window and all its ancestors are mapped, so a mapped window in a
        // hidden frame does not count. A destroyed window gives no reply and counts as not
        // viewable.
        const bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(reply);
        return viewable;
    }

    void sync()
    {
        // The server handles one connection's requests in order, so when this reply arrives all
        // earlier requests have been carried out. The answer itself is not used.
        std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
};

// Rows and columns where two images differ, for a readable failure.
inline QString firstDifference(const QImage& actual, const QImage& expected)
{
    // Sizes are compared first, so the loops below never read outside the expected image.
    if (actual.size() != expected.size())
        return QStringLiteral("size %1x%2, expected %3x%4")
            .arg(actual.width())
            .arg(actual.height())
            .arg(expected.width())
            .arg(expected.height());
    // The top byte of a pixel is masked off because RGB32 does not use it. Colours print as six
    // hex digits, so 0x12 appears as 000012.
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x)
            if ((actual.pixel(x, y) & 0xffffff) != (expected.pixel(x, y) & 0xffffff))
                return QStringLiteral("pixel %1,%2 is %3, expected %4")
                    .arg(x)
                    .arg(y)
                    .arg(actual.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'))
                    .arg(expected.pixel(x, y) & 0xffffff, 6, 16, QLatin1Char('0'));
    return {};
}

} // namespace tessary::test
