#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>

namespace tessary {

// What the region overlay decides: the rectangle dragged so far and the answer when the mouse is
// released. Positions are in the overlay's coordinates (points, origin at the top-left, y downwards).
class RegionSelection {
public:
    explicit RegionSelection(QSizeF bounds);

    void press(QPointF position);
    // False when no press started a drag.
    bool dragTo(QPointF position);
    // The selection in the screen's own coordinates (origin at its bottom-left corner, y upwards), or
    // nothing for a click or a drag thinner than 2 points.
    std::optional<QRectF> release(QPointF position);

    // The rectangle dragged so far, inside the bounds; empty before the first drag.
    const QRectF& selection() const { return m_selection; }

    static QString hint(bool isProtected);
    // The overlay's text position: left edge and the baseline-box bottom, from the top-left.
    static QPointF hintOrigin() { return QPointF(32, 68); }

private:
    QRectF spanned(QPointF position) const;

    QSizeF m_bounds;
    std::optional<QPointF> m_start;
    QRectF m_selection;
};

} // namespace tessary
