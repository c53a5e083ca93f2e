#pragma once

#include <QRectF>

#include <optional>

namespace tessary {

// Where the region overlay's outline and Stop bar go, in screen pixels with y growing downwards.
struct RecordingOverlayLayout {
    static constexpr qreal barWidth = 252;
    static constexpr qreal barHeight = 48;
    static constexpr qreal gap = 8;
    static constexpr qreal outlineMargin = 4;

    // The recorded rectangle on the screen.
    QRectF captureFrame{};
    // The outline window: the recorded rectangle grown on every side.
    QRectF borderFrame{};
    // The bar: below, above, right or left of the rectangle, whichever first fits inside the visible
    // frame without covering it; nothing when none does.
    std::optional<QRectF> controlsFrame{};

    // area: the region relative to the display's top-left corner; frame and visibleFrame: the display and
    // the part of it not covered by panels, in screen pixels. scale: the display's pixels per point, by
    // which the bar, the gap and the margin grow.
    static RecordingOverlayLayout compute(const QRectF& area, const QRectF& frame, const QRectF& visibleFrame,
                                          qreal scale = 1);
};

} // namespace tessary
