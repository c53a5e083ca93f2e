#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace tessary {

// Rectangle operations of the capture road.
class CaptureGeometry {
public:
    // The display showing most of rect; the earlier display wins a tie. Nothing when no display
    // overlaps rect with a positive area.
    static std::optional<qsizetype> bestDisplayIndex(const QRectF& rect, const QList<QRectF>& displayFrames);

    // rect is in the display's own points with the origin at its bottom-left corner. Answers the part of
    // it on the display, measured from the top-left corner as the capture service wants it, or nothing
    // when that part is smaller than 2 by 2 points.
    static std::optional<QRectF> clampedSourceRect(const QRectF& rect, const QSizeF& displaySize);

    // The pixels a length of points covers at a display's scale: the nearest whole number (halves away
    // from zero), at least 1.
    static qint64 pixelLength(qreal points, qreal scale);
};

} // namespace tessary
