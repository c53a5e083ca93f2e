/*
 * Paints the poster with its crop and turns mouse drags into crop calls on the session, which owns
 * the crop and the live drag. Painting and mouse input share one mapping: frameRect centres the
 * frame in the widget, framePoint takes that offset away, and scale links widget points to video
 * pixels. A gesture runs from press through move to release, carried by m_pressed and m_dragging.
 */
#include "app/editor/VideoCropFrame.h"

#include "app/editor/VideoEditorSession.h"
#include "app/widgets/AppAccentColor.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tessary {

VideoCropFrame::VideoCropFrame(VideoEditorSession& session, QWidget* parent)
    : QWidget(parent)
    , m_session(session)
{
    setAccessibleName(QString(kAccessibleName));
    setMouseTracking(false);
    // update has several overloads; the signals need the one without arguments.
    connect(&session, &VideoEditorSession::changed, this, qOverload<>(&QWidget::update));
    connect(&session, &VideoEditorSession::dragChanged, this, qOverload<>(&QWidget::update));
}

qreal VideoCropFrame::scale() const
{
    return m_session.fitScale(QSizeF(size()));
}

QRectF VideoCropFrame::frameRect() const
{
    const qreal k = scale();
    // Until the source has a width, a 16:9 shape stands in for it.
    const QSizeF source = m_session.sourceSize().width() > 0 ? m_session.sourceSize() : QSizeF(16, 9);
    const QSizeF shown(source.width() * k, source.height() * k);
    // At scale 0.5 a 1600 by 900 video is shown as 800 by 450; in an 800 by 600 widget it sits at
    // x 0, y 75.
    return {QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown};
}

QPointF VideoCropFrame::framePoint(QPointF widgetPoint) const
{
    // Measured from the frame's corner: where the frame sits in the area does not enter the mapping.
    return widgetPoint - frameRect().topLeft();
}

void VideoCropFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_session.poster())
        return;
    const QRectF frame = frameRect();
    const qreal k = scale();
    // From here on, coordinates start at the frame's corner, so the crop and the drag need only
    // the scale and no offset.
    painter.translate(frame.topLeft());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), frame.size()), *m_session.poster());

    if (const std::optional<QRect> crop = m_session.shownCrop()) {
        const QRectF shown(crop->x() * k, crop->y() * k, crop->width() * k, crop->height() * k);
        QPainterPath outside;
        // Under the odd-even rule the crop, covered by both rectangles, stays unfilled, and only
        // the area around it is dimmed.
        outside.setFillRule(Qt::OddEvenFill);
        outside.addRect(QRectF(QPointF(0, 0), frame.size()));
        outside.addRect(shown);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(outside, QColor(0, 0, 0, 128));
        QPen outline(appAccentColor(), 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt counts dashes in line widths: 7 and 4 points at width 2.
        outline.setDashPattern({3.5, 2});
        outline.setDashOffset(0);
        outline.setMiterLimit(10);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(shown);
    }
    if (m_session.dragStart() && m_session.dragEnd()) {
        const QPointF a = *m_session.dragStart();
        const QPointF b = *m_session.dragEnd();
        // The corners are sorted because a drag may end left of or above its start.
        const QRectF live(std::min(a.x(), b.x()) * k, std::min(a.y(), b.y()) * k, std::abs(a.x() - b.x()) * k,
                          std::abs(a.y() - b.y()) * k);
        painter.setPen(QPen(QColor(255, 149, 0), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(live);
    }
}

void VideoCropFrame::mousePressEvent(QMouseEvent* event)
{
    m_dragging = false;
    m_pressed.reset();
    // The poster is checked as well, because frameRect gives a rectangle even when there is no
    // picture.
    if (event->button() != Qt::LeftButton || !m_session.poster() ||
        !frameRect().contains(event->position())) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = framePoint(event->position());
    event->accept();
}

void VideoCropFrame::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    const QPointF current = framePoint(event->position());
    const QPointF moved = current - *m_pressed;
    // The distance counts in widget points and only until it is first reached; after that, moving
    // back near the start still updates the drag.
    if (!m_dragging && std::hypot(moved.x(), moved.y()) < VideoEditorSession::kMinimumDrag)
        return;
    m_dragging = true;
    m_session.updateCropDrag(*m_pressed, current, scale());
}

void VideoCropFrame::mouseReleaseEvent(QMouseEvent* event)
{
    const std::optional<QPointF> pressed = std::exchange(m_pressed, std::nullopt);
    // A press that did not become a drag ends here, so a plain click sets no crop.
    if (!pressed || !std::exchange(m_dragging, false))
        return;
    m_session.finishCropDrag(*pressed, framePoint(event->position()), scale());
}

} // namespace tessary
