/*
 * Draws the editor's picture with its outlines and turns left-button drags into session calls. An
 * event filter on the image area's viewport catches the mouse and passes start and current
 * position, with the viewport geometry, to the session. The session's signals then trigger a
 * repaint, in which paintContent reads preview, error, crop and drag back from it. The canvas
 * itself keeps only the drag's origin and the spinner's state, and the session must outlive its
 * use here.
 */
#include "app/editor/ImageEditorCanvas.h"

#include "app/editor/ImageEditorSession.h"
#include "app/widgets/AppAccentColor.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QTimer>

namespace tessary {

namespace {

constexpr int kSpinnerSteps = 12;
constexpr int kSymbolSize = 48;

// A dashed outline of the given on and off lengths in points; Qt counts dashes in pen widths.
QPen dashedPen(const QColor& colour, qreal dash, qreal gap)
{
    QPen pen(colour, ImageEditorCanvas::kOutlineWidth);
    // Flat caps keep each dash at its exact length; other caps would extend it into the gaps.
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    // With the outline width of 2, the crop's 7 on and 4 off become 3.5 and 2 pen widths.
    pen.setDashPattern({dash / ImageEditorCanvas::kOutlineWidth, gap / ImageEditorCanvas::kOutlineWidth});
    pen.setDashOffset(0);
    return pen;
}

// Maps a rectangle in image points to the view: at scale 2 with origin (10, 20), one at (5, 5)
// sized 30 by 40 lands at (20, 30) sized 60 by 80.
QRectF scaledRect(const QRectF& source, qreal scale, QPointF origin)
{
    return {origin.x() + source.x() * scale, origin.y() + source.y() * scale, source.width() * scale,
            source.height() * scale};
}

} // namespace

ImageEditorCanvas::ImageEditorCanvas(ImageEditorSession& session, QWidget* parent)
    : ZoomableImageCanvas(parent)
    , m_session(session)
    , m_spinner(new QTimer(this))
{
    const LibraryItem& item = session.item();
    setContent(
        [this](QPainter& painter, const QRectF& frame, const QRectF& exposed,
               const ImageViewportGeometry& geometry) { paintContent(painter, frame, exposed, geometry); },
        QSizeF(qreal(item.width), qreal(item.height)));
    // Mouse events go to the viewport, not to this widget, hence the filter.
    imageArea()->viewport()->installEventFilter(this);
    // Twelve steps of 80 ms make one turn in just under a second.
    m_spinner->setInterval(80);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerStep = (m_spinnerStep + 1) % kSpinnerSteps;
        imageArea()->viewport()->update();
    });
    connect(&session, &ImageEditorSession::changed, this, &ImageEditorCanvas::refresh);
    // A drag changes only the outline, so a repaint is enough and the spinner is left alone.
    connect(&session, &ImageEditorSession::dragChanged, this, [this] { imageArea()->viewport()->update(); });
    refresh();
}

void ImageEditorCanvas::refresh()
{
    // Loading means neither a preview nor an error is there yet. The timer is started only when
    // idle, because starting a running timer restarts its interval and frequent changes could hold
    // the spinner still.
    const bool loading = !m_session.preview() && !m_session.error();
    if (loading && !m_spinner->isActive())
        m_spinner->start();
    else if (!loading)
        m_spinner->stop();
    imageArea()->viewport()->update();
}

QPointF ImageEditorCanvas::contentPoint(QPointF viewportPosition) const
{
    // Removes only the frame's offset, not the zoom: with the frame at (40, 30), a pointer at
    // (100, 80) gives (60, 50). The session gets the geometry along with each point.
    return viewportPosition - imageArea()->imageFrame().topLeft();
}

bool ImageEditorCanvas::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != imageArea()->viewport())
        return ZoomableImageCanvas::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A drag begins only on the picture itself.
        if (mouse->button() != Qt::LeftButton || !imageArea()->imageFrame().contains(mouse->position()))
            return false;
        // The stored origin marks a running drag; moves and releases without it are passed on. The
        // first update has equal ends, an empty drag.
        m_dragOrigin = contentPoint(mouse->position());
        m_session.updateDrag(*m_dragOrigin, *m_dragOrigin, viewportGeometry());
        return true;
    }
    case QEvent::MouseMove: {
        if (!m_dragOrigin)
            return false;
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Once begun, a drag may leave the picture; such points are passed on unclamped.
        m_session.updateDrag(*m_dragOrigin, contentPoint(mouse->position()), viewportGeometry());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_dragOrigin || mouse->button() != Qt::LeftButton)
            return false;
        // Cleared before finishDrag, so the drag is already over here when the session reacts.
        const QPointF origin = *std::exchange(m_dragOrigin, std::nullopt);
        m_session.finishDrag(origin, contentPoint(mouse->position()), viewportGeometry());
        return true;
    }
    default:
        return false;
    }
}

void ImageEditorCanvas::paintContent(QPainter& painter, const QRectF& frame, const QRectF& exposed,
                                     const ImageViewportGeometry& geometry)
{
    painter.fillRect(exposed, QColor(128, 128, 128, 26));

    if (const std::optional<QImage>& preview = m_session.preview()) {
        // Sharp source pixels when zoomed in: no smoothing.
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const qreal sx = preview->width() / frame.width();
        const qreal sy = preview->height() / frame.height();
        // Only the exposed part is drawn, so its matching source is computed: a 400 pixel wide
        // preview in an 800 point wide frame gives sx 0.5, and an exposed strip 200 points into
        // the frame, 100 wide, reads from pixel 100, width 50.
        const QRectF source((exposed.x() - frame.x()) * sx, (exposed.y() - frame.y()) * sy,
                            exposed.width() * sx, exposed.height() * sy);
        painter.drawImage(exposed, *preview, source);
    } else if (m_session.error()) {
        const QPixmap symbol = QApplication::style()
                                   ->standardIcon(QStyle::SP_MessageBoxWarning)
                                   .pixmap(kSymbolSize, kSymbolSize);
        const QRectF target(frame.center() - QPointF(kSymbolSize / 2.0, kSymbolSize / 2.0),
                            QSizeF(kSymbolSize, kSymbolSize));
        painter.drawPixmap(target, symbol, QRectF(symbol.rect()));
    } else {
        // An indeterminate indicator: spokes fading round the centre.
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.translate(frame.center());
        const QColor base = palette().color(QPalette::WindowText);
        for (int i = 0; i < kSpinnerSteps; ++i) {
            QColor spoke = base;
            // Opacity rises from 0.15 to about 0.93 round the circle. At step 0 the last spoke is
            // strongest, at step 1 the first, so the bright end moves clockwise. Adding
            // kSpinnerSteps keeps the remainder from going negative.
            spoke.setAlphaF(0.15 +
                            0.85 * ((i + kSpinnerSteps - m_spinnerStep) % kSpinnerSteps) / kSpinnerSteps);
            painter.setPen(QPen(spoke, 2.5, Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -7), QPointF(0, -13));
            painter.rotate(360.0 / kSpinnerSteps);
        }
        // Undoes the translation and rotation, which would otherwise shift the outlines drawn
        // below.
        painter.restore();
    }

    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    // Crop and drag points are kept in unzoomed image points, so both outlines are scaled here and
    // follow the zoom.
    const qreal scale = geometry.scale();
    if (const std::optional<QRectF>& crop = m_session.recipe().crop) {
        painter.setPen(dashedPen(appAccentColor(palette()), kCropDash, kCropGap));
        painter.drawRect(scaledRect(*crop, scale, frame.topLeft()));
    }
    if (m_session.dragStart() && m_session.dragEnd()) {
        const QPointF a = *m_session.dragStart();
        const QPointF b = *m_session.dragEnd();
        // Orders the corners so that any drag direction gives a positive size: from (50, 10) to
        // (20, 40) becomes (20, 10) to (50, 40).
        const QRectF live(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                          QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
        painter.setPen(dashedPen(QColor(255, 149, 0), kDragDash, kDragGap));
        painter.drawRect(scaledRect(live, scale, frame.topLeft()));
    }
}

} // namespace tessary
