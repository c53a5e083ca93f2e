/*
 * Turns a press, drags and a release into one rectangle clipped to the overlay, and flips it to
 * bottom-left coordinates for the answer.
 */
#include "app/capture/RegionSelection.h"

#include <cmath>

namespace tessary {

namespace {

constexpr qreal smallestEdge = 2.0;

} // namespace

RegionSelection::RegionSelection(QSizeF bounds)
    : m_bounds(bounds)
{}

void RegionSelection::press(QPointF position)
{
    // The previous selection stays until the first drag replaces it.
    m_start = position;
}

QRectF RegionSelection::spanned(QPointF position) const
{
    // Needs m_start to be set, which both callers check; min and abs let the drag go in any
    // direction.
    const QRectF rect(QPointF(std::min(m_start->x(), position.x()), std::min(m_start->y(), position.y())),
                      QSizeF(std::abs(position.x() - m_start->x()), std::abs(position.y() - m_start->y())));
    const QRectF clipped = rect.intersected(QRectF(QPointF(0, 0), m_bounds));
    // A drag wholly off the screen leaves nothing.
    return clipped.isValid() ? clipped : QRectF();
}

bool RegionSelection::dragTo(QPointF position)
{
    if (!m_start)
        return false;
    m_selection = spanned(position);
    return true;
}

std::optional<QRectF> RegionSelection::release(QPointF position)
{
    if (m_start)
        m_selection = spanned(position);
    // Measured after clipping, so a long drag with under 2 points left inside the bounds also
    // gives nothing.
    if (m_selection.width() < smallestEdge || m_selection.height() < smallestEdge)
        return std::nullopt;
    // With bounds 1000 high, a selection from y 100 down to 300 gets y 700.
    return QRectF(m_selection.x(), m_bounds.height() - m_selection.bottom(), m_selection.width(),
                  m_selection.height());
}

QString RegionSelection::hint(bool isProtected)
{
    if (isProtected)
        return QStringLiteral(
            "\U0001F512 Saving to Protected \u2022 Drag on this display \u2022 Esc to cancel");
    return QStringLiteral("Drag to capture a region on this display \u2022 Esc to cancel");
}

} // namespace tessary
