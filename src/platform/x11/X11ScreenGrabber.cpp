/*
 * Reads the pixels of a screen area or of one window from the X server into a QImage. grabArea()
 * and grabWindow() settle on a drawable and a rectangle and hand them to read(), which checks the
 * pixel layout, tries readShared() and falls back to readCopied(). Sharing that the server turns
 * down is remembered in m_frames and m_shm, so later grabs skip it. An unsupported pixel layout or
 * an area outside the screen throws, while a window that is gone or not on view gives nothing.
 */
#include "platform/x11/X11ScreenGrabber.h"

#include "platform/x11/SharedFramePool.h"
#include "platform/x11/SharedImageSegment.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11Error.h"

#include <QtEndian>

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/shm.h>

namespace tessary {

// What each pixel needs after the read: an optional byte swap, then alpha ORed in. With both at
// their defaults, pixels converted in place need no pass at all.
struct PixelConversion {
    bool swapBytes = false;
    quint32 alpha = 0;
};

namespace {

struct PixelLayout {
    int bitsPerPixel = 0;
    int scanlinePad = 0;
};

// Depth counts the meaningful bits of a pixel, not the stored ones: depth 24 is commonly stored in
// 32 bits. The stored size and the row padding therefore have to be looked up among the formats
// the server announces.
std::optional<PixelLayout> layoutForDepth(xcb_connection_t* connection, uint8_t depth)
{
    xcb_format_iterator_t formats = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection));
    for (; formats.rem > 0; xcb_format_next(&formats)) {
        if (formats.data->depth == depth)
            return PixelLayout{formats.data->bits_per_pixel, formats.data->scanline_pad};
    }
    return std::nullopt;
}

// Goes through each depth of the screen, because the id does not tell which depth it belongs to.
// The result points into the connection's setup data and must not be freed.
const xcb_visualtype_t* findVisual(const xcb_screen_t& screen, xcb_visualid_t id)
{
    xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(&screen);
    for (; depths.rem > 0; xcb_depth_next(&depths)) {
        xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data);
        for (; visuals.rem > 0; xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == id)
                return visuals.data;
        }
    }
    return nullptr;
}

// Rows of 32-bit pixels from the server's image, into the host's byte order and, for depth 24, with the
// undefined top byte made opaque; in one pass, and in place when in and out are the same memory.
void convertPixels(uchar* out, qsizetype outStride, const uint8_t* in, std::size_t inStride, QSize size,
                   const PixelConversion& conversion)
{
    // With separate buffers the loop has to run even when no pixel changes, because it also does
    // the copying.
    if (out == in && !conversion.swapBytes && conversion.alpha == 0)
        return;
    for (int y = 0; y < size.height(); ++y) {
        const auto* from = reinterpret_cast<const quint32*>(in + std::size_t(y) * inStride);
        auto* to = reinterpret_cast<quint32*>(out + qsizetype(y) * outStride);
        const int width = size.width();
        if (conversion.swapBytes) {
            // The alpha is in host order, so it is added after the swap: 0x33221100 becomes
            // 0x00112233 and then 0xff112233.
            for (int x = 0; x < width; ++x)
                to[x] = qbswap(from[x]) | conversion.alpha;
        } else {
            for (int x = 0; x < width; ++x)
                to[x] = from[x] | conversion.alpha;
        }
    }
}

// The two strides can differ, so the copy goes row by row: with rows padded to 64 bits, three
// pixels take 16 bytes from the server but 12 in the image.
void copyPixels(QImage& image, const uint8_t* data, std::size_t stride, const PixelConversion& conversion)
{
    convertPixels(image.bits(), image.bytesPerLine(), data, stride, image.size(), conversion);
}

// All planes: a mask of fewer than the pixel's bits sends the server down a masked copy that clears
// the memory first. The top byte of a depth-24 pixel is made opaque afterwards anyway.
constexpr quint32 allPlanes = ~0u;

// The server writes the pixels into the segment from offset 0, and the reply only tells that it is
// done, so the segment must not be read before this returns. The segment has to be large enough
// for the padded rows of the whole area.
bool sharedGetImage(xcb_connection_t* c, xcb_drawable_t drawable, const QRect& area, xcb_shm_seg_t segment)
{
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, drawable, int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()),
                          uint16_t(area.height()), allPlanes, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
        &error));
    std::free(error);
    return reply != nullptr;
}

// For requests where the reason of a failure does not matter: the error is freed (it is null on
// success) and only the presence of a reply counts.
template <class Reply> bool succeeded(const XcbReply<Reply>& reply, xcb_generic_error_t* error)
{
    std::free(error);
    return reply != nullptr;
}

} // namespace

X11ScreenGrabber::X11ScreenGrabber(std::shared_ptr<X11Connection> connection, bool windows,
                                   std::size_t keptFrames, bool fillsTopByte)
    : m_connection(std::move(connection))
    , m_fillsTopByte(fillsTopByte)
{
    xcb_connection_t* c = m_connection->get();
    m_shm = m_connection->hasExtension(&xcb_shm_id);
    // The pool may be missing although the extension is present; readShared() then attaches a
    // segment for each grab.
    if (m_shm)
        m_frames = SharedFramePool::open(m_connection, keptFrames);
    if (windows && m_connection->hasExtension(&xcb_composite_id)) {
        const XcbReply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
            c, xcb_composite_query_version(c, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION),
            nullptr));
        // NameWindowPixmap came with version 0.2.
        m_composite = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    // Makes the server keep each child of the root in a pixmap of its own, which grabWindow() asks
    // for by name.
    if (m_composite)
        xcb_composite_redirect_subwindows(c, m_connection->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // The answer is not used, but RandR expects a client to state its version before other
    // requests, and the monitor requests in displays() came with 1.5.
    if (m_connection->hasExtension(&xcb_randr_id))
        std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // The redirect has no reply to wait for, so it could otherwise stay in the client's buffer.
    xcb_flush(c);
}

// Defined here because SharedFramePool is incomplete in the header, where its unique_ptr could not
// be destroyed.
X11ScreenGrabber::~X11ScreenGrabber() = default;

QList<ScreenDisplay> X11ScreenGrabber::displays()
{
    xcb_connection_t* c = m_connection->get();
    const xcb_screen_t& screen = m_connection->screen();
    QList<ScreenDisplay> result;
    if (m_connection->hasExtension(&xcb_randr_id)) {
        const XcbReply<xcb_randr_get_monitors_reply_t> monitors(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen.root, 1), nullptr));
        if (monitors) {
            xcb_randr_monitor_info_iterator_t it = xcb_randr_get_monitors_monitors_iterator(monitors.get());
            for (; it.rem > 0; xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t* info = it.data;
                // Takes one round trip per monitor. If the name cannot be had, the monitor is
                // still listed, with an empty name.
                const XcbReply<xcb_get_atom_name_reply_t> name(
                    xcb_get_atom_name_reply(c, xcb_get_atom_name(c, info->name), nullptr));
                result.append(ScreenDisplay{
                    .name = name ? QString::fromUtf8(xcb_get_atom_name_name(name.get()),
                                                     xcb_get_atom_name_name_length(name.get()))
                                 : QString(),
                    .geometry = QRect(info->x, info->y, info->width, info->height),
                    .primary = info->primary != 0,
                });
            }
        }
    }
    // Without RandR, after a failed request or with no monitor reported, the whole screen stands
    // in as one primary display, so the list is never empty.
    if (result.isEmpty())
        result.append(ScreenDisplay{.name = QStringLiteral("default"),
                                    .geometry = QRect(0, 0, screen.width_in_pixels, screen.height_in_pixels),
                                    .primary = true});
    return result;
}

QImage X11ScreenGrabber::grabArea(const QRect& area)
{
    const xcb_screen_t& screen = m_connection->screen();
    const QRect bounds(0, 0, screen.width_in_pixels, screen.height_in_pixels);
    // The server rejects a read that reaches outside the root window, so it is refused before any
    // request. On a screen 1920 wide, x 1900 with width 20 fits and width 21 throws.
    if (area.isEmpty() || !bounds.contains(area))
        throw X11Error(X11Error::Code::requestFailed);
    std::optional<QImage> image = read(screen.root, area, screen.root_depth, screen.root_visual);
    if (!image)
        throw X11Error(X11Error::Code::requestFailed);
    return std::move(*image);
}

// Finds the top-level window around the given one, has Composite name that window's pixmap, and
// cuts the given window out of it. Any step may fail because the window closed in the meantime, so
// each reply is checked and a missing one gives nothing.
std::optional<QImage> X11ScreenGrabber::grabWindow(WindowId window)
{
    xcb_connection_t* c = m_connection->get();
    const xcb_window_t root = m_connection->root();
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error));
    if (!succeeded(geometry, error) || window == root)
        return std::nullopt;

    // The top-level window holding it: the window itself, or the window manager's frame.
    xcb_window_t topLevel = window;
    // Climbs one parent at a time: for a client inside a frame inside the root, the second query
    // finds the root as parent and topLevel is the frame.
    for (;;) {
        const XcbReply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, topLevel), &error));
        if (!succeeded(tree, error))
            return std::nullopt;
        if (tree->parent == root || tree->parent == XCB_WINDOW_NONE)
            break;
        topLevel = tree->parent;
    }
    const XcbReply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error));
    if (!succeeded(attributes, error) || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
        return std::nullopt;
    const QRect own(0, 0, geometry->width, geometry->height);

    // Without Composite the window is read directly, so parts covered by other windows do not
    // reliably show its own content.
    if (!m_composite)
        return read(window, own, geometry->depth, attributes->visual);

    // The pixmap belongs to the top-level window, so its depth and visual describe the pixels.
    // Those of the client inside may differ.
    const XcbReply<xcb_get_geometry_reply_t> topGeometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, topLevel), &error));
    if (!succeeded(topGeometry, error))
        return std::nullopt;
    const XcbReply<xcb_translate_coordinates_reply_t> offset(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, topLevel, 0, 0), &error));
    if (!succeeded(offset, error))
        return std::nullopt;
    const XcbReply<xcb_get_window_attributes_reply_t> topAttributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, topLevel), &error));
    if (!succeeded(topAttributes, error))
        return std::nullopt;

    // The pixmap holds the top-level window with its border; the client sits inside it.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Checked, so that a window unmapped or destroyed by now is noticed here. The id then names no
    // pixmap and there is nothing to free.
    error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, topLevel, pixmap));
    if (error != nullptr) {
        std::free(error);
        return std::nullopt;
    }
    const int border = topGeometry->border_width;
    // The offset counts from inside the top-level window's border, but the pixmap starts at the
    // border's outer corner. A client at (4, 24) in a frame with border 1 starts at (5, 25); a
    // top-level window grabbed itself starts at (1, 1).
    const QRect inPixmap(offset->dst_x + border, offset->dst_y + border, geometry->width, geometry->height);
    std::optional<QImage> image = read(pixmap, inPixmap, topGeometry->depth, topAttributes->visual);
    // The pixels have already arrived, as read() waits for its replies, so the name can be given
    // up.
    xcb_free_pixmap(c, pixmap);
    xcb_flush(c);
    return image;
}

// Throws for a pixel layout it cannot convert, and returns nothing when the server fails the read.
// On success the image is Format_RGB32 for depth 24 and premultiplied ARGB for depth 32, with red
// and blue in QImage's order.
std::optional<QImage> X11ScreenGrabber::read(xcb_drawable_t drawable, const QRect& area, uint8_t depth,
                                             xcb_visualid_t visualId)
{
    xcb_connection_t* c = m_connection->get();
    const std::optional<PixelLayout> layout = layoutForDepth(c, depth);
    const xcb_visualtype_t* visual = findVisual(m_connection->screen(), visualId);
    if (!layout || layout->bitsPerPixel != 32 || (depth != 24 && depth != 32) || visual == nullptr)
        throw X11Error(X11Error::Code::requestFailed);
    const bool rgb =
        visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
    const bool bgr =
        visual->red_mask == 0xff && visual->green_mask == 0xff00 && visual->blue_mask == 0xff0000;
    if (!rgb && !bgr)
        throw X11Error(X11Error::Code::requestFailed);

    const int pad = layout->scanlinePad;
    // Rounds each row up to the server's padding: 3 pixels are 96 bits, which pad 64 turns into
    // 128 bits or 16 bytes, and pad 32 leaves at 12 bytes.
    const int stride = ((area.width() * 32 + pad - 1) / pad) * pad / 8;
    const bool opaque = depth != 32;
    // A swap is needed when exactly one of the server and this host is big-endian. Depth-32 pixels
    // keep their own alpha.
    const PixelConversion conversion{
        .swapBytes = (xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_MSB_FIRST) !=
                     (Q_BYTE_ORDER == Q_BIG_ENDIAN),
        .alpha = opaque && m_fillsTopByte ? 0xff000000u : 0u,
    };
    std::optional<QImage> image;
    // A shared read that gives nothing is tried again as a plain copy, whatever the reason; only
    // when that fails too does the grab fail.
    if (m_shm)
        image = readShared(drawable, area, stride, conversion);
    if (!image)
        image = readCopied(drawable, area, stride, conversion);
    if (!image)
        return std::nullopt;
    // Only the label changes, not the bytes: both formats take 32 bits per pixel.
    if (!opaque)
        image->reinterpretAsFormat(QImage::Format_ARGB32_Premultiplied);
    // Runs after the byte swap, when the channels are in host order and exchanging red and blue
    // gives the right result.
    if (bgr)
        *image = std::move(*image).rgbSwapped();
    return image;
}

// Tries a pooled frame first, then a segment attached for this grab alone. An empty result means
// either that sharing is impossible, with m_shm cleared, or that just this request failed.
std::optional<QImage> X11ScreenGrabber::readShared(xcb_drawable_t drawable, const QRect& area, int stride,
                                                   const PixelConversion& conversion)
{
    xcb_connection_t* c = m_connection->get();
    const std::size_t bytes = std::size_t(stride) * std::size_t(area.height());
    if (m_frames) {
        SharedFramePool::Lease frame = m_frames->take(bytes);
        if (frame) {
            // A failed request, say for a window that just closed, says nothing about sharing, so
            // the pool stays for the next grab.
            if (!sharedGetImage(c, drawable, area, frame.segment()))
                return std::nullopt;
            // The pixels stay where the server put them: the image is made over the frame itself.
            convertPixels(frame.data(), stride, frame.data(), std::size_t(stride), area.size(), conversion);
            // The lease moves into the image, so the conversion has to come before this and frame
            // must not be used after it.
            QImage image = std::move(frame).toImage(area.size(), stride, QImage::Format_RGB32);
            if (image.isNull())
                throw X11Error(X11Error::Code::requestFailed);
            return image;
        }
        // The server would not take memory by descriptor: a segment of its own for each grab instead.
        m_frames.reset();
    }
    const SharedImageSegment segment(c, bytes);
    if (!segment.attached()) {
        // The server cannot share memory with this process (another machine, or refused): copy instead.
        m_shm = false;
        return std::nullopt;
    }
    if (!sharedGetImage(c, drawable, area, segment.segment()))
        return std::nullopt;
    QImage image(area.size(), QImage::Format_RGB32);
    if (image.isNull())
        throw X11Error(X11Error::Code::requestFailed);
    // The segment ends with this function, so its pixels are copied into memory the image owns.
    copyPixels(image, segment.data(), std::size_t(stride), conversion);
    return image;
}

// Here the pixels travel in the reply itself, which also works when the server runs on another
// machine.
std::optional<QImage> X11ScreenGrabber::readCopied(xcb_drawable_t drawable, const QRect& area, int stride,
                                                   const PixelConversion& conversion)
{
    xcb_connection_t* c = m_connection->get();
    xcb_generic_error_t* error = nullptr;
    const XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(area.x()), int16_t(area.y()),
                      uint16_t(area.width()), uint16_t(area.height()), allPlanes),
        &error));
    if (!succeeded(reply, error))
        return std::nullopt;
    const int length = xcb_get_image_data_length(reply.get());
    // A shorter reply would make the conversion read past its end.
    if (length < stride * area.height())
        return std::nullopt;
    QImage image(area.size(), QImage::Format_RGB32);
    if (image.isNull())
        throw X11Error(X11Error::Code::requestFailed);
    copyPixels(image, xcb_get_image_data(reply.get()), std::size_t(stride), conversion);
    return image;
}

} // namespace tessary
