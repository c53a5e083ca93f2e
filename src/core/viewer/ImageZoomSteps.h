#pragma once

#include <QString>
#include <array>
#include <optional>

namespace tessary {

// The zoom factors the canvas's step buttons move through, and the percentages its zoom menu offers.
inline constexpr std::array<qreal, 12> zoomSteps = {0.05, 0.1, 0.25, 0.5, 0.75, 1, 1.5, 2, 3, 4, 6, 8};
inline constexpr std::array<int, 8> zoomMenuPercentages = {25, 50, 75, 100, 150, 200, 400, 800};

enum class ZoomStep { in, out };

// The next step from the zoom in effect; a zoom within 0.001 of a step counts as on it.
qreal steppedZoom(qreal effectiveZoom, ZoomStep direction);

// The zoom a pinch asks for: its cumulative magnification applied to the zoom in effect when it began.
qreal pinchedZoom(qreal magnification, std::optional<qreal> pinchStart);

// "Fit · 50%" while fitted, "50%" at a fixed zoom; the percentage is truncated.
QString zoomLabelText(qreal effectiveZoom, bool fitted);

} // namespace tessary
