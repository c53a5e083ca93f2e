#include "app/viewer/CanvasImageRenderer.h"

#include <QMetaObject>
#include <QPainter>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace tessary {

// What the builder thread shares with the renderer: the renderer detaches under the mutex when it goes,
// so the thread never posts to an object that no longer exists.
struct CanvasImageRenderer::Worker {
    std::mutex mutex;
    CanvasImageRenderer* renderer = nullptr;
    std::atomic<bool> cancelled = false;

    void deliver(const QImage& level, bool last)
    {
        std::lock_guard lock(mutex);
        if (!renderer)
            return;
        CanvasImageRenderer* target = renderer;
        QMetaObject::invokeMethod(
            target,
            [target, level, last] {
                target->addLevel(level);
                if (last) {
                    target->m_building = false;
                    if (target->m_wantedLevel > target->readyLevels())
                        target->startBuilding();
                }
            },
            Qt::QueuedConnection);
    }
};

namespace {

// One pool for the copies, apart from the global one that Qt's own image scaling may use.
QThreadPool& levelPool()
{
    static QThreadPool pool;
    pool.setMaxThreadCount(1);
    return pool;
}

QImage halved(const QImage& image)
{
    return image.scaled(std::max(1, (image.width() + 1) / 2), std::max(1, (image.height() + 1) / 2),
                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Draws the part of image inside exposed, the whole image filling frame.
void drawVisiblePart(QPainter& painter, const QImage& image, const QRectF& frame, const QRectF& exposed,
                     bool smooth)
{
    const QRectF visible = exposed.intersected(frame);
    if (visible.isEmpty() || frame.width() <= 0 || frame.height() <= 0)
        return;
    const qreal perPointX = image.width() / frame.width();
    const qreal perPointY = image.height() / frame.height();
    // Whole source pixels covering the visible part; smooth drawing also needs the neighbours it blends.
    const int pad = smooth ? 1 : 0;
    const int left = std::max(0, int(std::floor((visible.left() - frame.left()) * perPointX)) - pad);
    const int top = std::max(0, int(std::floor((visible.top() - frame.top()) * perPointY)) - pad);
    const int right =
        std::min(image.width(), int(std::ceil((visible.right() - frame.left()) * perPointX)) + pad);
    const int bottom =
        std::min(image.height(), int(std::ceil((visible.bottom() - frame.top()) * perPointY)) + pad);
    if (right <= left || bottom <= top)
        return;
    const QRect source(left, top, right - left, bottom - top);
    const QRectF target(frame.left() + left / perPointX, frame.top() + top / perPointY,
                        source.width() / perPointX, source.height() / perPointY);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.setClipRect(visible, Qt::IntersectClip);
    painter.drawImage(target, image, source);
    painter.restore();
}

} // namespace

CanvasImageRenderer::CanvasImageRenderer(QImage image, QObject* parent)
    : QObject(parent)
    , m_worker(std::make_shared<Worker>())
{
    m_levels.push_back(std::move(image));
    m_worker->renderer = this;
}

CanvasImageRenderer::~CanvasImageRenderer()
{
    std::lock_guard lock(m_worker->mutex);
    m_worker->renderer = nullptr;
    m_worker->cancelled = true;
}

void CanvasImageRenderer::paint(QPainter& painter, const QRectF& frame, const QRectF& exposed,
                                const ImageViewportGeometry& geometry)
{
    const QImage& image = m_levels.front();
    if (image.isNull())
        return;
    if (geometry.zoom() >= 1) {
        drawVisiblePart(painter, image, frame, exposed, false);
        return;
    }
    // Device pixels per image pixel: each halving may serve down to half of its own size, where
    // bilinear drawing still samples every pixel it passes over.
    const qreal deviceScale = painter.device() ? painter.device()->devicePixelRatioF() : 1;
    const qreal perPixel =
        std::min(frame.width() / image.width(), frame.height() / image.height()) * deviceScale;
    int level = 0;
    int width = image.width();
    int height = image.height();
    while ((width > 1 || height > 1) && perPixel <= 0.5 * width / image.width() &&
           perPixel <= 0.5 * height / image.height()) {
        width = std::max(1, (width + 1) / 2);
        height = std::max(1, (height + 1) / 2);
        ++level;
    }
    if (level > readyLevels())
        requestLevel(level);
    drawVisiblePart(painter, m_levels[size_t(std::min(level, readyLevels()))], frame, exposed, true);
}

void CanvasImageRenderer::requestLevel(int level)
{
    m_wantedLevel = std::max(m_wantedLevel, level);
    if (!m_building)
        startBuilding();
}

void CanvasImageRenderer::startBuilding()
{
    m_building = true;
    const QImage from = m_levels.back();
    const int count = m_wantedLevel - readyLevels();
    levelPool().start([worker = m_worker, from, count] {
        QImage level = from;
        for (int i = 0; i < count; ++i) {
            if (worker->cancelled)
                return;
            level = halved(level);
            worker->deliver(level, i == count - 1);
        }
    });
}

void CanvasImageRenderer::addLevel(const QImage& level)
{
    m_levels.push_back(level);
    emit levelReady();
}

} // namespace tessary
