/*
 * Works out the next zoom for steps and pinches, within the limits of ImageViewportGeometry, and
 * the label for a zoom.
 */
#include "core/viewer/ImageZoomSteps.h"

#include "core/viewer/ImageViewportGeometry.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

constexpr qreal stepMargin = 0.001;

} // namespace

qreal steppedZoom(qreal effectiveZoom, ZoomStep direction)
{
    if (direction == ZoomStep::in) {
        // At 0.9995 the step 1 is not above 1.0005, so zooming in goes on to 1.5 instead of barely
        // moving.
        const auto next = std::find_if(zoomSteps.begin(), zoomSteps.end(),
                                       [&](qreal step) { return step > effectiveZoom + stepMargin; });
        return next == zoomSteps.end() ? ImageViewportGeometry::maximumZoom : *next;
    }
    // Searched from the largest step down, so the first match is the nearest one below: 0.6 gives
    // 0.5.
    const auto previous = std::find_if(zoomSteps.rbegin(), zoomSteps.rend(),
                                       [&](qreal step) { return step < effectiveZoom - stepMargin; });
    return previous == zoomSteps.rend() ? ImageViewportGeometry::minimumZoom : *previous;
}

qreal pinchedZoom(qreal magnification, std::optional<qreal> pinchStart)
{
    // From a start of 0.5, magnifications of 1.5 and then 2 give 0.75 and then 1; passing the
    // current zoom as the start would compound them.
    return std::clamp(magnification * pinchStart.value_or(1), ImageViewportGeometry::minimumZoom,
                      ImageViewportGeometry::maximumZoom);
}

QString zoomLabelText(qreal effectiveZoom, bool fitted)
{
    // The tiny bias keeps binary rounding from showing 0.57 as 56%.
    const auto percent = static_cast<long long>(std::trunc(effectiveZoom * 100 + 1e-9));
    const QString number = QString::number(percent) + QLatin1Char('%');
    return fitted ? QStringLiteral("Fit · ") + number : number;
}

} // namespace tessary
