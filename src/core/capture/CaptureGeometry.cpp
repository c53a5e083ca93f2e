/*
 * Chooses a display for a rectangle, cuts the rectangle to a display while flipping its y axis,
 * and turns lengths into pixels. The functions keep no state.
 */
#include "core/capture/CaptureGeometry.h"

#include "core/capture/RectOverlap.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

constexpr qreal smallestSourceEdge = 2.0;

} // namespace

std::optional<qsizetype> CaptureGeometry::bestDisplayIndex(const QRectF& rect,
                                                           const QList<QRectF>& displayFrames)
{
    qreal bestArea = 0;
    std::optional<qsizetype> best;
    for (qsizetype index = 0; index < displayFrames.size(); ++index) {
        const std::optional<QRectF> overlap = positiveOverlap(displayFrames[index], rect);
        if (!overlap)
            continue;
        const qreal area = overlap->width() * overlap->height();
        // The strict comparison lets the earlier display win: with 5000 square points on each of
        // two displays, index 0 stays.
        if (area > bestArea) {
            bestArea = area;
            best = index;
        }
    }
    return best;
}

// On a display 900 points high, a rectangle at y 100 with height 200 ends at 300, so its y from
// the top is 900 - 300 = 600.
std::optional<QRectF> CaptureGeometry::clampedSourceRect(const QRectF& rect, const QSizeF& displaySize)
{
    const std::optional<QRectF> onDisplay =
        positiveOverlap(rect, QRectF(0, 0, displaySize.width(), displaySize.height()));
    if (!onDisplay || onDisplay->width() < smallestSourceEdge || onDisplay->height() < smallestSourceEdge)
        return std::nullopt;
    // Here top() is the lowest y and bottom() the highest, as the input grows upwards.
    return QRectF(onDisplay->left(), displaySize.height() - onDisplay->bottom(), onDisplay->width(),
                  onDisplay->height());
}

qint64 CaptureGeometry::pixelLength(qreal points, qreal scale)
{
    // Without the lower bound, 0.3 points at scale 1 would round to 0 pixels.
    return std::max<qint64>(1, std::llround(points * scale));
}

} // namespace tessary
