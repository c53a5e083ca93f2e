/*
 * Paints a frozen screen image as a full-screen overlay and turns mouse and Escape input into one
 * rectangle or nothing. The mouse handlers pass widget positions to the RegionSelection, which
 * keeps the drag state that paintEvent reads back. Releasing the left button hands its result to
 * the finish callback; the view does not close itself, that is left to whoever supplied the
 * callback.
 */
#include "app/capture/SelectionView.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

namespace tessary {

namespace {

constexpr qreal dimmingAlpha = 0.32;
constexpr int hintPixelSize = 18;

} // namespace

SelectionView::SelectionView(const QRect& screenGeometry, QImage frozen, bool isProtected, Finish finish)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_frozen(std::move(frozen))
    , m_protected(isProtected)
    , m_finish(std::move(finish))
    , m_selection(screenGeometry.size())
{
    // paintEvent covers the whole widget with the image, so Qt can skip erasing the background
    // first. Painting less than the full area would leave stale pixels.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::CrossCursor);
    setFocusPolicy(Qt::StrongFocus);
    setGeometry(screenGeometry);
}

void SelectionView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF bounds = rect();
    painter.drawImage(bounds, m_frozen);
    painter.fillRect(bounds, QColor::fromRgbF(0, 0, 0, dimmingAlpha));

    const QRectF selected = m_selection.selection();
    if (selected.width() > 0) {
        // The hole shows the screen undimmed: the frozen image again, unblended.
        const qreal scaleX = m_frozen.width() / bounds.width();
        const qreal scaleY = m_frozen.height() / bounds.height();
        // Widget points become image pixels here: a 2000 pixel wide image on a 1000 point wide
        // view gives scaleX 2, so a selection at x 100, width 50 reads from x 200, width 100.
        const QRectF source(selected.x() * scaleX, selected.y() * scaleY, selected.width() * scaleX,
                            selected.height() * scaleY);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(selected, m_frozen, source);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.setPen(QPen(Qt::white, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(selected);
    }

    QFont font = this->font();
    font.setPixelSize(hintPixelSize);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QPointF origin = RegionSelection::hintOrigin();
    const QFontMetricsF metrics(font);
    // drawText places the baseline, so subtracting the descent puts the bottom of the text at the
    // hint origin.
    painter.drawText(QPointF(origin.x(), origin.y() - metrics.descent()), RegionSelection::hint(m_protected));
}

void SelectionView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_selection.press(event->position());
}

void SelectionView::mouseMoveEvent(QMouseEvent* event)
{
    // Repaints only when the drag state reports a change.
    if (m_selection.dragTo(event->position()))
        update();
}

void SelectionView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const std::optional<QRectF> answer = m_selection.release(event->position());
    update();
    this->answer(answer);
}

void SelectionView::keyPressEvent(QKeyEvent* event)
{
    // Other keys are swallowed: nothing behind the overlay should react while it is up.
    if (event->key() == Qt::Key_Escape)
        answer(std::nullopt);
}

void SelectionView::answer(std::optional<QRectF> rect)
{
    if (m_finish)
        m_finish(rect);
}

} // namespace tessary
