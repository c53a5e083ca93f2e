#pragma once

#include "app/viewer/ImageCanvasArea.h"

#include <QImage>
#include <QWidget>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace tessary {

class CanvasImageRenderer;

// One image in a scrolling area, fitted or at a fixed zoom, with a bar of zoom controls under it. The
// zoom belongs to the host (absent = fit): the host sets it, for instance back to fit for another
// image, and every control of the canvas only writes it, which zoomChanged reports. A zoom outside the
// supported range is shown clamped while the requested value is kept.
class ZoomableImageCanvas : public QWidget {
    Q_OBJECT

public:
    explicit ZoomableImageCanvas(QWidget* parent = nullptr);
    ~ZoomableImageCanvas() override;

    // The image is drawn stretched over sourceSize pixels, the size the library recorded for it.
    void setImage(const QImage& image, QSizeF sourceSize);
    // Drawn content (for art without pixels of its own), painting the frame it is given.
    void setContent(CanvasContentPainter painter, QSizeF sourceSize);

    std::optional<qreal> zoom() const { return m_zoom; }
    void setZoom(std::optional<qreal> zoom);
    void stepZoom(ZoomStep direction);

    // The zoom in effect after the last layout, fitted or fixed.
    qreal effectiveZoom() const { return m_effectiveZoom; }
    const ImageViewportGeometry& viewportGeometry() const { return m_area->viewportGeometry(); }
    QString zoomLabel() const;
    ImageCanvasArea* imageArea() const { return m_area; }

signals:
    void zoomChanged(std::optional<qreal> zoom);

private:
    QWidget* buildControls();
    void takeGeometry();
    void pinch(qreal magnification);

    std::optional<qreal> m_zoom;
    qreal m_effectiveZoom = 1;
    std::optional<qreal> m_pinchStart;
    CanvasImageRenderer* m_renderer = nullptr;
    ImageCanvasArea* m_area;
    QToolButton* m_zoomOut = nullptr;
    QToolButton* m_zoomLevel = nullptr;
    QToolButton* m_zoomIn = nullptr;
};

} // namespace tessary
