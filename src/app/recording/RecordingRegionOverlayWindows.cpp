/*
 * Keeps the outline and the Stop bar of a region recording on the screen. present stores the
 * region and the stop action and calls show, which looks the display up anew each time, computes
 * the layout in pixels, converts it to window coordinates and creates missing windows. hide drops
 * the windows together with the region and the action, so a later show does nothing until the next
 * present.
 */
#include "app/recording/RecordingRegionOverlayWindows.h"

#include "app/recording/RecordingOverlayLayout.h"
#include "app/recording/RecordingOverlayPanels.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <cmath>

namespace tessary {

namespace {

// Qt places windows in the screen's own points, counted from its top-left corner, which is where the
// display's pixels start too.
QRect toWindowGeometry(const QRectF& pixels, const QRect& frame, qreal scale)
{
    // Only the distance from the screen's corner is scaled. With the corner at x = 1920 and scale
    // 2, pixel 2120 becomes 1920 + 200 / 2 = 2020.
    const QPointF origin = frame.topLeft();
    const QPointF topLeft = origin + (pixels.topLeft() - origin) / scale;
    return QRect(QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))),
                 QSize(int(std::lround(pixels.width() / scale)), int(std::lround(pixels.height() / scale))));
}

QRect toPixels(const QRect& points, const QPoint& origin, qreal scale)
{
    // The reverse of toWindowGeometry: at scale 2, a panel 30 points high at the top of the screen
    // moves the visible frame down by 60 pixels.
    const QPointF topLeft = QPointF(origin) + QPointF(points.topLeft() - origin) * scale;
    return QRect(QPoint(int(std::lround(topLeft.x())), int(std::lround(topLeft.y()))),
                 QSize(int(std::lround(points.width() * scale)), int(std::lround(points.height() * scale))));
}

} // namespace

RecordingRegionOverlayWindows::RecordingRegionOverlayWindows(ScreenGeometry screenGeometry, QObject* parent)
    : QObject(parent)
    , m_screenGeometry(screenGeometry ? std::move(screenGeometry)
                                      : ScreenGeometry(&applicationScreenGeometry))
{}

RecordingRegionOverlayWindows::~RecordingRegionOverlayWindows()
{
    // The windows have no parent, so they are deleted here. The pointers are QPointers and read
    // null if a window is already gone.
    delete m_border;
    delete m_controls;
}

std::optional<RecordingRegionOverlayWindows::DisplayGeometry>
RecordingRegionOverlayWindows::applicationScreenGeometry(const QString& displayID)
{
    for (QScreen* screen : QGuiApplication::screens()) {
        if (screen->name() != displayID)
            continue;
        const qreal scale = screen->devicePixelRatio();
        const QPoint origin = screen->geometry().topLeft();
        return DisplayGeometry{.frame = toPixels(screen->geometry(), origin, scale),
                               .visibleFrame = toPixels(screen->availableGeometry(), origin, scale),
                               .scale = scale};
    }
    return std::nullopt;
}

QString RecordingRegionOverlayWindows::timerText(qint64 elapsedSeconds)
{
    const qint64 seconds = std::max<qint64>(elapsedSeconds, 0);
    // For 3725 seconds this gives 3725 / 60 = 62 and 3725 % 60 = 5, so 62:05.
    return QString::asprintf("%lld:%02lld", seconds / 60, seconds % 60);
}

void RecordingRegionOverlayWindows::present(const RecordingRegion& region, bool orderFront,
                                            std::function<void()> onStop)
{
    // This must come before the assignments, because hide clears the region and the action. It
    // also drops the old bar, so the new presentation gets one whose button is enabled.
    hide();
    m_region = region;
    m_onStop = std::move(onStop);
    m_orderFront = orderFront;
    show(0);
}

void RecordingRegionOverlayWindows::show(qint64 elapsedSeconds)
{
    const std::optional<DisplayGeometry> display =
        m_region ? m_screenGeometry(m_region->displayID) : std::nullopt;
    if (!display) {
        hide();
        return;
    }
    const RecordingOverlayLayout layout = RecordingOverlayLayout::compute(
        m_region->sourceRect, display->frame, display->visibleFrame, display->scale);

    if (!m_border)
        m_border = new RecordingBorderView;
    m_border->setGeometry(toWindowGeometry(layout.borderFrame, display->frame, display->scale));
    m_border->update();
    // Without m_orderFront the windows are created and placed but not shown. Otherwise each update
    // raises them again.
    if (m_orderFront) {
        m_border->show();
        m_border->raise();
    }

    // No place is free for the bar: the outline, the region and the action stay, and a later show
    // can create the bar again.
    if (!layout.controlsFrame) {
        dropControls();
        return;
    }
    if (!m_controls) {
        m_controls = new RecordingControlsBar;
        // Connected only when a bar is created; connecting on each update would run stopClicked
        // several times for one click.
        connect(m_controls->stopButton(), &QPushButton::clicked, this,
                &RecordingRegionOverlayWindows::stopClicked);
    }
    // Moving is enough because the bar's size is fixed in points: at scale 2 the layout's 504
    // pixels are the same 252 points.
    m_controls->move(toWindowGeometry(*layout.controlsFrame, display->frame, display->scale).topLeft());
    m_controls->timerLabel()->setText(timerText(elapsedSeconds));
    if (m_orderFront) {
        m_controls->show();
        m_controls->raise();
    }
}

void RecordingRegionOverlayWindows::hide()
{
    if (m_border) {
        m_border->hide();
        m_border->deleteLater();
        m_border = nullptr;
    }
    dropControls();
    m_region.reset();
    m_onStop = nullptr;
}

void RecordingRegionOverlayWindows::dropControls()
{
    if (m_controls) {
        m_controls->hide();
        // The click that stops may still be on its way out of the button.
        m_controls->deleteLater();
        m_controls = nullptr;
    }
}

void RecordingRegionOverlayWindows::stopClicked()
{
    if (!m_controls || !m_controls->stopButton()->isEnabled())
        return;
    // Disabled before the action runs, so a second call, even one made from inside the action,
    // returns at the check above.
    m_controls->stopButton()->setEnabled(false);
    if (m_onStop) {
        // The action may hide the overlay, which drops the action itself.
        const std::function<void()> stop = m_onStop;
        stop();
    }
}

} // namespace tessary
