#pragma once

#include <QRectF>

#include <algorithm>
#include <optional>

namespace tessary {

// The common part of two rectangles when it has a strictly positive width and height; rectangles that
// only touch, or miss each other, give nothing. Negative sizes are read as their standardised rectangle.
// NaN edges compare false and so give nothing too.
inline std::optional<QRectF> positiveOverlap(const QRectF& a, const QRectF& b)
{
    const QRectF p = a.normalized();
    const QRectF q = b.normalized();
    const qreal left = std::max(p.left(), q.left());
    const qreal right = std::min(p.right(), q.right());
    const qreal top = std::max(p.top(), q.top());
    const qreal bottom = std::min(p.bottom(), q.bottom());
    const qreal width = right - left;
    const qreal height = bottom - top;
    if (!(width > 0) || !(height > 0))
        return std::nullopt;
    return QRectF(left, top, width, height);
}

} // namespace tessary
