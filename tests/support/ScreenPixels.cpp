/*
 * Reads pixels back from an X server's root window and measures how far they differ from what a
 * widget renders itself. compareWithScreen takes the display from the shared test server, gets the
 * screen's picture through screenArea and walks it against the widget's own grab. A null image
 * stands for failure in between, and the comparison then returns early with its share of differing
 * pixels still at the initial 1.0.
 */
#include "support/ScreenPixels.h"

#include "support/XServer.h"

#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace tessary::test {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// The largest single channel difference, not a sum: (10, 20, 30) against (12, 20, 60) gives 30.
// Alpha is ignored.
int channelDifference(QRgb a, QRgb b)
{
    return std::max(
        {std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

} // namespace

QImage screenArea(const QString& display, const QRect& area)
{
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(
        xcb_connect(display.toLocal8Bit().constData(), nullptr));
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c) != 0)
        return {};
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    const QRect part = area.intersected(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
    // 24-bit colour in 32-bit pixels, the least significant byte first: the layout of QImage::Format_RGB32
    // on this machine.
    if (part.isEmpty() || screen->root_depth != 24 || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
        Q_BYTE_ORDER != Q_LITTLE_ENDIAN)
        return {};
    QImage image(part.size(), QImage::Format_RGB32);
    // In bands, to stay inside the reply size limit.
    const int band = std::max(1, (1 << 20) / (part.width() * 4));
    // An area 1920 pixels wide is read 136 rows at a time (1048576 / 7680), so 1080 rows take
    // eight requests, the last of 128 rows.
    for (int y = 0; y < part.height(); y += band) {
        const int rows = std::min(band, part.height() - y);
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            c,
            xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(part.x()),
                          int16_t(part.y() + y), uint16_t(part.width()), uint16_t(rows), ~0u),
            nullptr);
        if (reply == nullptr)
            return {};
        const int length = xcb_get_image_data_length(reply);
        const int stride = length / rows;
        if (reply->depth != 24 || stride < part.width() * 4) {
            std::free(reply);
            return {};
        }
        const uint8_t* data = xcb_get_image_data(reply);
        // Copied row by row because the server's stride may include padding, while the image has a
        // line length of its own.
        for (int row = 0; row < rows; ++row) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y + row));
            std::memcpy(line, data + std::size_t(row) * std::size_t(stride), std::size_t(part.width()) * 4);
            // At depth 24 the fourth byte carries no colour, and Format_RGB32 expects it to be
            // 0xff.
            for (int x = 0; x < part.width(); ++x)
                line[x] |= 0xff000000u;
        }
        std::free(reply);
    }
    return image;
}

ScreenComparison compareWithScreen(QWidget& window, int channelTolerance)
{
    ScreenComparison result;
    XServer* server = XServer::shared();
    if (server == nullptr)
        return result;
    const QRect content(window.mapToGlobal(QPoint(0, 0)), window.size());
    result.onScreen = screenArea(server->display(), content);
    result.own = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (result.onScreen.isNull() || result.own.isNull())
        return result;
    result.area = content.intersected(QRect(0, 0, server->width(), server->height()));
    // The two cuts come from different sources, the display's own screen and the fixture's size;
    // the loop below relies on them agreeing.
    if (result.onScreen.size() != result.area.size())
        return result;
    // Non-zero when the window hangs over the left or top edge: with its content at x = -10,
    // screen column 0 is window column 10.
    const QPoint offset = result.area.topLeft() - content.topLeft();
    qsizetype differing = 0;
    for (int y = 0; y < result.area.height(); ++y) {
        for (int x = 0; x < result.area.width(); ++x) {
            const QPoint inWindow(offset.x() + x, offset.y() + y);
            if (!result.own.rect().contains(inWindow) ||
                channelDifference(result.onScreen.pixel(x, y), result.own.pixel(inWindow)) > channelTolerance)
                ++differing;
        }
    }
    const qsizetype total = qsizetype(result.area.width()) * result.area.height();
    result.differingShare = total > 0 ? double(differing) / double(total) : 1.0;
    return result;
}

} // namespace tessary::test
