#pragma once

#include "app/viewer/ZoomableImageCanvas.h"

#include <QPointF>
#include <optional>

class QTimer;

namespace tessary {

class ImageEditorSession;

// The zoomable canvas of the image editor: the preview drawn without interpolation (or the loading
// indicator, or the failure symbol), the crop outline and the live drag rectangle over it, and the drag
// gesture that turns a drag with the chosen tool into an edit of the session.
class ImageEditorCanvas : public ZoomableImageCanvas {
    Q_OBJECT

public:
    ImageEditorCanvas(ImageEditorSession& session, QWidget* parent = nullptr);

    // Pen patterns of the outlines, in points: dashes and gaps.
    static constexpr qreal kCropDash = 7, kCropGap = 4, kDragDash = 4, kDragGap = 3, kOutlineWidth = 2;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintContent(QPainter& painter, const QRectF& frame, const QRectF& exposed,
                      const ImageViewportGeometry& geometry);
    // A position of the viewport in points of the content, whose origin is the image's top-left corner.
    QPointF contentPoint(QPointF viewportPosition) const;
    void refresh();

    ImageEditorSession& m_session;
    std::optional<QPointF> m_dragOrigin;
    QTimer* m_spinner = nullptr;
    int m_spinnerStep = 0;
};

} // namespace tessary
