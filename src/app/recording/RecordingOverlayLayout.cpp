/*
 * Places a region recording's outline and Stop bar by arithmetic on rectangles, without touching
 * any window. The region is moved to its display's position and grown for the outline; then four
 * places for the bar around it are tried in order.
 */
#include "app/recording/RecordingOverlayLayout.h"

#include <algorithm>

namespace tessary {

RecordingOverlayLayout RecordingOverlayLayout::compute(const QRectF& area, const QRectF& frame,
                                                       const QRectF& visibleFrame, qreal scale)
{
    const qreal width = barWidth * scale;
    const qreal height = barHeight * scale;
    const qreal space = gap * scale;
    const qreal margin = outlineMargin * scale;

    RecordingOverlayLayout layout;
    layout.captureFrame = area.translated(frame.topLeft());
    const QRectF& capture = layout.captureFrame;
    layout.borderFrame = capture.adjusted(-margin, -margin, margin, margin);

    const QRectF& visible = visibleFrame;
    // Centred on the region, pushed inside the visible frame.
    const qreal x =
        std::min(std::max(capture.center().x() - width / 2, visible.left()), visible.right() - width);
    // If the visible frame is lower than the bar, the outer min wins and y ends up above
    // visible.top(), so contains() below turns the candidate down.
    const qreal y =
        std::min(std::max(capture.center().y() - height / 2, visible.top()), visible.bottom() - height);
    const QRectF candidates[] = {
        QRectF(x, capture.bottom() + space, width, height),
        QRectF(x, capture.top() - space - height, width, height),
        QRectF(capture.right() + space, y, width, height),
        QRectF(capture.left() - space - width, y, width, height),
    };
    // With scale 1 and a region whose bottom is at 400, the first candidate spans 408 to 456. A
    // region that fills the visible frame pushes all four outside, and controlsFrame stays empty.
    for (const QRectF& candidate : candidates) {
        if (visible.contains(candidate) && !candidate.intersects(capture)) {
            layout.controlsFrame = candidate;
            break;
        }
    }
    return layout;
}

} // namespace tessary
