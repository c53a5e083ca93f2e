/*
 * Settles one scale and zoom pair at construction, which the methods then use to go from source
 * pixels to points and back.
 */
#include "core/viewer/ImageViewportGeometry.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

// Sizes and scales below 1 (or NaN) count as 1.
qreal atLeastOne(qreal value)
{
    return std::isnan(value) || value < 1 ? 1 : value;
}

qreal clampedQuotient(qreal value, qreal divisor, qreal upper)
{
    const qreal quotient = value / divisor;
    // Tested first because std::max and std::min would pass a NaN on to the caller.
    if (std::isnan(quotient))
        return 0;
    return std::min(std::max(quotient, qreal(0)), upper);
}

} // namespace

ImageViewportGeometry::ImageViewportGeometry(QSizeF sourceSize, std::optional<qreal> zoom,
                                             QSizeF viewportSize, qreal displayScale)
    : m_sourceSize(atLeastOne(sourceSize.width()), atLeastOne(sourceSize.height()))
{
    const qreal s = atLeastOne(displayScale);
    if (zoom && std::isfinite(*zoom)) {
        m_zoom = std::clamp(*zoom, minimumZoom, maximumZoom);
        m_scale = m_zoom / s;
        return;
    }
    const qreal vw = atLeastOne(viewportSize.width());
    const qreal vh = atLeastOne(viewportSize.height());
    // 1 / s is the scale at 100%: a 4000 by 1000 source in a 1000 by 800 viewport at display scale
    // 2 takes the least of 0.25, 0.5 and 0.8, so zoom becomes 0.5. A fitted zoom may fall below
    // minimumZoom.
    m_scale =
        std::max(std::min({vw / m_sourceSize.width(), 1 / s, vh / m_sourceSize.height()}), minimumFitScale);
    m_zoom = m_scale * s;
}

QSizeF ImageViewportGeometry::displaySize() const
{
    return {m_sourceSize.width() * m_scale, m_sourceSize.height() * m_scale};
}

QPointF ImageViewportGeometry::imagePoint(QPointF point) const
{
    // The upper bound is included, so a point past the right edge gives the width itself.
    return {clampedQuotient(point.x(), m_scale, m_sourceSize.width()),
            clampedQuotient(point.y(), m_scale, m_sourceSize.height())};
}

} // namespace tessary
