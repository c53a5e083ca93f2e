#pragma once

#include <QPointF>
#include <QWidget>

#include <optional>

namespace tessary {

class VideoEditorSession;

// The still frame of the video editor fitted into its area on black, the part outside the crop dimmed
// and the crop outlined; a drag on the frame draws a live rectangle and sets the crop when it ends.
class VideoCropFrame : public QWidget {
    Q_OBJECT

public:
    explicit VideoCropFrame(VideoEditorSession& session, QWidget* parent = nullptr);

    // Points per video pixel and the displayed frame within the widget.
    qreal scale() const;
    QRectF frameRect() const;

    static constexpr QLatin1StringView kAccessibleName{
        "Video crop frame. Drag to select the area to keep, or enter crop dimensions below."};

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointF framePoint(QPointF widgetPoint) const;

    VideoEditorSession& m_session;
    // Where the button went down on the frame, and whether it has moved far enough to be a drag.
    std::optional<QPointF> m_pressed;
    bool m_dragging = false;
};

} // namespace tessary
