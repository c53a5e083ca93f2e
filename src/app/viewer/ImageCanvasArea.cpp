/*
 * Lays out, scrolls and paints an image at a requested or fitted zoom. A new source size or zoom,
 * a viewport resize, a show and a screen change all end in relayout, which recomputes geometry and
 * layout and then sets the scroll bars from them. Painting combines that layout with the current
 * bar values, so the scroll position is held by the bars alone. Ctrl+wheel and pinches are turned
 * into signals; the zoom itself changes when setRequestedZoom is called.
 */
#include "app/viewer/ImageCanvasArea.h"

#include <QGestureEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPinchGesture>
#include <QScrollBar>
#include <QWheelEvent>
#include <cmath>

namespace tessary {

namespace {

// angleDelta counts eighths of a degree, so a usual notch of 15 degrees gives 15 × 8 = 120.
constexpr int wheelNotch = 120;

} // namespace

ImageCanvasArea::ImageCanvasArea(QWidget* parent)
    : QAbstractScrollArea(parent)
    , m_geometry({1, 1}, std::nullopt, {1, 1}, 1)
    , m_layout(ImageCanvasLayout::lay({1, 1}, {1, 1}, 1))
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Mid);
    viewport()->setAutoFillBackground(true);
    // Qt delivers pinch gestures only to a widget that has grabbed them; the viewport's events
    // then reach viewportEvent.
    viewport()->grabGesture(Qt::PinchGesture);
    horizontalScrollBar()->setSingleStep(20);
    verticalScrollBar()->setSingleStep(20);
}

void ImageCanvasArea::setSourceSize(QSizeF size)
{
    m_sourceSize = size;
    relayout();
}

void ImageCanvasArea::setRequestedZoom(std::optional<qreal> zoom)
{
    m_requestedZoom = zoom;
    relayout();
}

void ImageCanvasArea::setContentPainter(CanvasContentPainter painter)
{
    m_painter = std::move(painter);
    // A new painter changes no size, so a repaint is enough and no layout is needed.
    viewport()->update();
}

QRectF ImageCanvasArea::imageFrame() const
{
    // The layout is in content coordinates; a frame that starts at x = 16 lies at x = -84 once the
    // bar stands at 100.
    return m_layout.imageFrame.translated(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
}

// Setting the scroll ranges can show or hide a scroll bar, which resizes the viewport and asks for
// another layout from inside this one; that request runs once the current pass is done.
void ImageCanvasArea::relayout()
{
    if (m_layingOut) {
        m_layOutAgain = true;
        return;
    }
    m_layingOut = true;
    // Kept from before the first pass, so that several passes lead to at most one geometryChanged.
    const ImageViewportGeometry before = m_geometry;
    // One bar takes room that can make the other necessary, so a pass may ask for the next. The
    // limit of four ends the loop even if the bars keep switching each other on and off.
    for (int pass = 0; pass < 4; ++pass) {
        m_layOutAgain = false;
        layOutOnce();
        if (!m_layOutAgain)
            break;
    }
    // Cleared before the signal, so a slot that sets another zoom gets its layout at once instead
    // of a mere request.
    m_layingOut = false;
    viewport()->update();
    if (!(m_geometry == before))
        emit geometryChanged();
}

// The fit uses the whole area (as if no scroll bar were shown, since a fitted image needs none); the
// content is framed to the viewport actually left.
void ImageCanvasArea::layOutOnce()
{
    const qreal displayScale = devicePixelRatioF();
    m_geometry =
        ImageViewportGeometry(m_sourceSize, m_requestedZoom,
                              ImageCanvasLayout::viewportFor(QSizeF(maximumViewportSize())), displayScale);
    const QSize area = viewport()->size();
    m_layout = ImageCanvasLayout::lay(QSizeF(area), m_geometry.displaySize(), displayScale);
    // Rounded up, so the last fraction of a pixel can still be scrolled into view.
    const int contentWidth = int(std::ceil(m_layout.contentSize.width()));
    const int contentHeight = int(std::ceil(m_layout.contentSize.height()));
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
    // Content 1000 wide in a viewport of 600 gives the range 0 to 400. Content that fits gives 0
    // to 0, which hides the bar under ScrollBarAsNeeded.
    horizontalScrollBar()->setRange(0, std::max(0, contentWidth - area.width()));
    verticalScrollBar()->setRange(0, std::max(0, contentHeight - area.height()));
}

void ImageCanvasArea::paintEvent(QPaintEvent* event)
{
    if (!m_painter)
        return;
    const QRectF frame = imageFrame();
    const QRectF exposed = QRectF(event->rect()).intersected(frame);
    if (exposed.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setClipRect(exposed);
    m_painter(painter, frame, exposed, m_geometry);
}

void ImageCanvasArea::scrollContentsBy(int, int)
{
    // The deltas are not needed: the next paint works out the frame from the new bar values.
    viewport()->update();
}

bool ImageCanvasArea::viewportEvent(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Resize: {
        const bool handled = QAbstractScrollArea::viewportEvent(event);
        relayout();
        return handled;
    }
    case QEvent::Gesture:
    case QEvent::NativeGesture:
        if (handleGesture(event))
            return true;
        break;
    default:
        break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool ImageCanvasArea::handleGesture(QEvent* event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture:
            // A pinch starts from 1, whatever the one before it reached.
            m_nativeMagnification = 1;
            return true;
        case Qt::ZoomNativeGesture:
            // Each event carries the change since the one before.
            m_nativeMagnification *= 1 + gesture->value();
            // Two events of 0.1 each report 1.1 and then 1.1 × 1.1 = 1.21, relative to the start
            // of the pinch.
            emit pinchChanged(m_nativeMagnification);
            return true;
        case Qt::EndNativeGesture:
            m_nativeMagnification = 1;
            emit pinchFinished();
            return true;
        default:
            return false;
        }
    }
    // viewportEvent passes on just the two gesture types, so what is left here is a QGestureEvent.
    // It may hold no pinch, and then the base class gets the event.
    auto* gestures = static_cast<QGestureEvent*>(event);
    auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture));
    if (!pinch)
        return false;
    if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
        emit pinchChanged(pinch->totalScaleFactor());
    // A cancelled pinch ends like a finished one; the magnification already reported is not taken
    // back here.
    if (pinch->state() == Qt::GestureFinished || pinch->state() == Qt::GestureCanceled)
        emit pinchFinished();
    gestures->accept(pinch);
    return true;
}

void ImageCanvasArea::wheelEvent(QWheelEvent* event)
{
    if (!(event->modifiers() & Qt::ControlModifier)) {
        // A part of a notch left over from zooming must not count towards the next Ctrl+wheel.
        m_wheelAngle = 0;
        QAbstractScrollArea::wheelEvent(event);
        return;
    }
    // Fine-grained wheels send fractions of a notch; a step is taken per whole notch.
    m_wheelAngle += event->angleDelta().y();
    // A sum of 300 emits two steps in and keeps 60; a sum of -150 emits one step out and keeps
    // -30.
    while (std::abs(m_wheelAngle) >= wheelNotch) {
        const bool in = m_wheelAngle > 0;
        m_wheelAngle += in ? -wheelNotch : wheelNotch;
        emit wheelZoomRequested(in ? ZoomStep::in : ZoomStep::out);
    }
    event->accept();
}

void ImageCanvasArea::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    relayout();
}

// A move to a screen of another scale changes the fit and the device pixels the image lands on.
bool ImageCanvasArea::event(QEvent* event)
{
    const bool handled = QAbstractScrollArea::event(event);
    if (event->type() == QEvent::ScreenChangeInternal)
        relayout();
    return handled;
}

} // namespace tessary
