#pragma once

#include <QPointF>
#include <QSizeF>
#include <optional>

namespace tessary {

// The fit and zoom arithmetic of the zoomable canvas. Zoom is display pixels per source pixel (1 = 100%),
// scale is view points per source pixel; they differ by the display scale. Construction never fails:
// degenerate inputs fall back to 1 and zooms are clamped into the supported range.
class ImageViewportGeometry {
public:
    static constexpr qreal minimumZoom = 0.05;
    static constexpr qreal maximumZoom = 8;
    static constexpr qreal minimumFitScale = 0.0001;

    // An absent, infinite or NaN zoom fits the source into the viewport (points), never above 100%.
    ImageViewportGeometry(QSizeF sourceSize, std::optional<qreal> zoom, QSizeF viewportSize,
                          qreal displayScale);

    QSizeF sourceSize() const { return m_sourceSize; }
    qreal scale() const { return m_scale; }
    qreal zoom() const { return m_zoom; }

    // The size in points at which the whole image is drawn.
    QSizeF displaySize() const;
    // A point of the drawn image (points, origin at its top-left) in source pixels, clamped into the image.
    QPointF imagePoint(QPointF point) const;

    bool operator==(const ImageViewportGeometry& other) const = default;

private:
    QSizeF m_sourceSize;
    qreal m_scale = 1;
    qreal m_zoom = 1;
};

} // namespace tessary
