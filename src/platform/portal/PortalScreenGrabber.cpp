/*
 * Maps the application's screens onto portal screenshots. currentLayout() joins the screens'
 * logical rectangles and scales them by the largest device pixel ratio, which gives display
 * rectangles in image pixels; grabArea() takes a fresh image and cuts out an area given in those
 * pixels. The layout is kept in m_layout under m_mutex for calls from other threads, so displays()
 * or grabArea() has to run on the main thread first for them to know the screens.
 */
#include "platform/portal/PortalScreenGrabber.h"

#include "platform/portal/PortalError.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>

#include <cmath>

namespace tessary {

namespace {

int scaled(int length, qreal scale)
{
    return int(std::lround(length * scale));
}

PortalScreenGrabber::Layout currentLayout()
{
    PortalScreenGrabber::Layout result;
    // A plain QCoreApplication has no screens; bounds and displays then stay empty, and grabArea()
    // uses the area unchanged.
    const QList<QScreen*> screens = qobject_cast<QGuiApplication*>(QCoreApplication::instance())
                                        ? QGuiApplication::screens()
                                        : QList<QScreen*>();
    for (const QScreen* screen : screens) {
        result.bounds = result.bounds.united(screen->geometry());
        result.scale = std::max(result.scale, screen->devicePixelRatio());
    }
    const QScreen* primary = screens.isEmpty() ? nullptr : QGuiApplication::primaryScreen();
    for (const QScreen* screen : screens) {
        // Screens left of or above the primary have negative coordinates, so the layout is shifted
        // to start at 0,0. With two 1920x1080 screens side by side at scales 1 and 2, the second
        // starts at 1920 * 2 = 3840, and both are 3840x2160 in the image.
        const QRect logical = screen->geometry().translated(-result.bounds.topLeft());
        result.displays.append(ScreenDisplay{
            .name = screen->name(),
            .geometry = QRect(scaled(logical.x(), result.scale), scaled(logical.y(), result.scale),
                              scaled(logical.width(), result.scale), scaled(logical.height(), result.scale)),
            .primary = screen == primary,
        });
    }
    return result;
}

} // namespace

PortalScreenGrabber::PortalScreenGrabber(QDBusConnection bus, ImageDecoder decode,
                                         PortalScreenshot::Timeouts timeouts)
    : m_portal(std::move(bus), std::move(decode), timeouts)
{}

PortalScreenGrabber::Layout PortalScreenGrabber::layout()
{
    std::lock_guard lock(m_mutex);
    // Qt's screens are the main thread's; a grab elsewhere cuts by the layout the main thread last saw.
    const QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr || QThread::currentThread() == application->thread())
        m_layout = currentLayout();
    return m_layout;
}

QList<ScreenDisplay> PortalScreenGrabber::displays()
{
    Layout current = layout();
    if (!current.displays.isEmpty())
        return current.displays;
    // Without the application's screens the portal image itself is the one display.
    const QImage whole = m_portal.take();
    return {ScreenDisplay{.name = QStringLiteral("default"), .geometry = whole.rect(), .primary = true}};
}

void PortalScreenGrabber::checkAvailable()
{
    m_portal.checkAvailable();
}

QImage PortalScreenGrabber::grabArea(const QRect& area)
{
    const Layout current = layout();
    QImage whole = m_portal.take();
    QRect inImage = area;
    if (!current.bounds.isEmpty()) {
        // The area is in the layout's pixels at the largest scale; a portal that delivers another size
        // (a desktop that scales differently) shows the same layout, so the area is carried over.
        const QSize expected(scaled(current.bounds.width(), current.scale),
                             scaled(current.bounds.height(), current.scale));
        if (whole.size() != expected) {
            // An expected width of 3840 and an image 1920 wide give x = 0.5, so left 100 and width
            // 300 become 50 and 150.
            const qreal x = qreal(whole.width()) / expected.width();
            const qreal y = qreal(whole.height()) / expected.height();
            inImage = QRect(QPoint(int(std::lround(area.left() * x)), int(std::lround(area.top() * y))),
                            QSize(int(std::lround(area.width() * x)), int(std::lround(area.height() * y))));
        }
    }
    // An area reaching outside the image is refused, as QImage::copy would fill the missing part
    // with blank pixels.
    if (inImage.isEmpty() || !whole.rect().contains(inImage))
        throw PortalError(PortalError::Code::unreadable);
    if (inImage == whole.rect())
        return whole.convertToFormat(QImage::Format_RGB32);
    return whole.copy(inImage).convertToFormat(QImage::Format_RGB32);
}

std::optional<QImage> PortalScreenGrabber::grabWindow(WindowId)
{
    return std::nullopt;
}

} // namespace tessary
