#pragma once

#include "core/viewer/ImageCanvasLayout.h"
#include "core/viewer/ImageViewportGeometry.h"
#include "core/viewer/ImageZoomSteps.h"

#include <QAbstractScrollArea>
#include <functional>
#include <optional>

namespace tessary {

// Draws the image of the canvas: given the painter (viewport coordinates), the frame the whole image
// fills, the part of it that needs painting, and the geometry in effect.
using CanvasContentPainter = std::function<void(QPainter& painter, const QRectF& frame, const QRectF& exposed,
                                                const ImageViewportGeometry& geometry)>;

// The scrolling part of the zoomable canvas: lays the image out for the requested zoom with its margins,
// scrolls it, and paints only what is in view. Ctrl+wheel and pinches are reported, not acted on: the
// canvas owns the zoom.
class ImageCanvasArea : public QAbstractScrollArea {
    Q_OBJECT

public:
    explicit ImageCanvasArea(QWidget* parent = nullptr);

    void setSourceSize(QSizeF size);
    void setRequestedZoom(std::optional<qreal> zoom);
    void setContentPainter(CanvasContentPainter painter);

    const ImageViewportGeometry& viewportGeometry() const { return m_geometry; }
    // Where the whole image lies, in viewport coordinates at the current scroll position.
    QRectF imageFrame() const;

signals:
    // After a layout whose geometry differs from the one before.
    void geometryChanged();
    void wheelZoomRequested(ZoomStep step);
    // The cumulative magnification of the pinch under way, then its end.
    void pinchChanged(qreal magnification);
    void pinchFinished();

protected:
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void relayout();
    void layOutOnce();
    bool handleGesture(QEvent* event);

    QSizeF m_sourceSize{1, 1};
    std::optional<qreal> m_requestedZoom;
    CanvasContentPainter m_painter;
    ImageViewportGeometry m_geometry;
    ImageCanvasLayout m_layout;
    bool m_layingOut = false;
    bool m_layOutAgain = false;
    int m_wheelAngle = 0;
    qreal m_nativeMagnification = 1;
};

} // namespace tessary
