#pragma once

#include "core/viewer/ImageViewportGeometry.h"

#include <QImage>
#include <QObject>
#include <QRectF>
#include <memory>
#include <vector>

class QPainter;

namespace tessary {

// Draws a (possibly very large) image into the canvas, touching only the part in view. At a zoom of 1 or
// more it maps source pixels without interpolation; below 1 it draws smoothly from a pre-scaled copy
// halved as often as the zoom allows, so no frame ever scales the whole image. The copies are made on a
// worker thread; until the one needed is ready the nearest finer copy is drawn.
class CanvasImageRenderer : public QObject {
    Q_OBJECT

public:
    explicit CanvasImageRenderer(QImage image, QObject* parent = nullptr);
    ~CanvasImageRenderer() override;

    // Paints the part of the image inside exposed, the whole image filling frame (painter coordinates).
    void paint(QPainter& painter, const QRectF& frame, const QRectF& exposed,
               const ImageViewportGeometry& geometry);

    // How many halved copies exist beside the image itself.
    int readyLevels() const { return int(m_levels.size()) - 1; }

signals:
    // A new pre-scaled copy can be drawn: the view should paint again.
    void levelReady();

private:
    struct Worker;

    void requestLevel(int level);
    void startBuilding();
    void addLevel(const QImage& level);

    std::vector<QImage> m_levels;
    int m_wantedLevel = 0;
    bool m_building = false;
    std::shared_ptr<Worker> m_worker;
};

} // namespace tessary
