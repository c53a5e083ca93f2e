/*
 * Produces the images a card preview is made of: a picture or drawing on a rounded ground, and a
 * rounded outline. Sizes come in as logical units and are multiplied by the device pixel ratio, so
 * the pixel work is done at screen resolution and the result is tagged with the ratio.
 * roundedPicture does the rendering, and roundedPictureLater runs it on an executor. emptyPicture
 * and border return pixmaps from small static lists that have no lock, so they belong on the GUI
 * thread.
 */
#include "app/library/CardPreviewPainting.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

namespace tessary::CardPreviewPainting {

namespace {

// How much of each pixel of a corner square (radius × radius, top left) lies inside the quarter
// circle, in 1/255, from 4 × 4 samples per pixel.
std::vector<int> cornerCoverage(int radius)
{
    // Stored row by row. For radius 1, 13 of the 16 samples of the single pixel fall inside the
    // circle, giving 13 * 255 / 16 = 207.
    std::vector<int> coverage(size_t(radius) * size_t(radius));
    for (int y = 0; y < radius; ++y) {
        for (int x = 0; x < radius; ++x) {
            int inside = 0;
            for (int sy = 0; sy < 4; ++sy) {
                for (int sx = 0; sx < 4; ++sx) {
                    // Distances run from the centre of each sample to the circle's centre, which
                    // is the inner corner of the square at (radius, radius).
                    const double dx = radius - (x + (sx + 0.5) / 4);
                    const double dy = radius - (y + (sy + 0.5) / 4);
                    inside += dx * dx + dy * dy <= double(radius) * radius ? 1 : 0;
                }
            }
            coverage[size_t(y) * size_t(radius) + size_t(x)] = inside * 255 / 16;
        }
    }
    return coverage;
}

// Scales the premultiplied pixels of the four corners by their coverage.
void roundCorners(QImage& image, int radius)
{
    // Limited to half of each side so the four squares never overlap, which would scale some
    // pixels twice. A 20 × 10 image asked for radius 8 gets 5.
    radius = std::min({radius, image.width() / 2, image.height() / 2});
    if (radius <= 0)
        return;
    const std::vector<int> coverage = cornerCoverage(radius);
    const int w = image.width();
    const int h = image.height();
    for (int y = 0; y < radius; ++y) {
        // Treating a row as QRgb values needs a format of 32 bits per pixel, which the canvas has.
        auto* top = reinterpret_cast<QRgb*>(image.scanLine(y));
        auto* bottom = reinterpret_cast<QRgb*>(image.scanLine(h - 1 - y));
        for (int x = 0; x < radius; ++x) {
            const int alpha = coverage[size_t(y) * size_t(radius) + size_t(x)];
            // One table serves all four corners by mirroring: column x on the left pairs with w -
            // 1 - x on the right, and row y with h - 1 - y.
            for (QRgb* pixel : {top + x, top + w - 1 - x, bottom + x, bottom + w - 1 - x}) {
                // Colour and alpha shrink by the same factor, as premultiplied pixels require. At
                // coverage 207, an opaque pixel with red 100 becomes alpha 207 and red 81.
                const QRgb value = *pixel;
                *pixel = qRgba(qRed(value) * alpha / 255, qGreen(value) * alpha / 255,
                               qBlue(value) * alpha / 255, qAlpha(value) * alpha / 255);
            }
        }
    }
}

} // namespace

// When draw is set it is used and the picture is ignored. With neither, the result is the plain
// rounded ground.
QImage roundedPicture(QSize size, qreal ratio, QColor ground, const QImage& picture,
                      const std::function<void(QPainter&, const QRectF&)>& draw)
{
    QImage canvas(size * ratio, QImage::Format_ARGB32_Premultiplied);
    // An empty size gives a null image, which cannot be painted on, so it is returned as it is.
    if (canvas.isNull())
        return canvas;
    canvas.fill(ground);
    if (draw) {
        // Set before the painter starts, so draw works in logical units. The picture branch leaves
        // the ratio at 1 and places its image in device pixels.
        canvas.setDevicePixelRatio(ratio);
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    } else if (!picture.isNull()) {
        // Scaled proportionally to fit, centred, at whole device pixels so it is copied, not resampled.
        const QSize pixels =
            picture.size().scaled(canvas.size(), Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        // The minimum of 1 matters for extreme shapes: 10000 × 10 fitted into 390 × 213 would
        // otherwise get a height of 0.
        const QImage scaled = picture.size() == pixels
                                  ? picture
                                  : picture.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QPainter painter(&canvas);
        painter.drawImage(
            QPoint((canvas.width() - pixels.width()) / 2, (canvas.height() - pixels.height()) / 2), scaled);
    }
    // The radius is converted to device pixels because roundCorners counts real ones. Each painter
    // has ended with its branch by now, so the pixels can be edited directly.
    roundCorners(canvas, int(std::lround(kCornerRadius * ratio)));
    canvas.setDevicePixelRatio(ratio);
    return canvas;
}

Pending<QImage> roundedPictureLater(QSize size, qreal ratio, QColor ground, QImage picture,
                                    std::stop_token stop)
{
    // Lives until the process ends, like the cards that wait for it.
    static SerialExecutor* const executor = new SerialExecutor;
    // The job owns copies of its arguments, since it may run after the caller has returned. The
    // stop request is checked once, as the job starts: a cancelled job yields a null image, but a
    // rendering already under way is finished.
    return run(*executor, [=, picture = std::move(picture)] {
        return stop.stop_requested() ? QImage() : roundedPicture(size, ratio, ground, picture);
    });
}

namespace {

using PixmapKey = std::tuple<int, int, qreal, double, QRgb>;

// The grid's cards share one size; a few entries cover a resize, the selected state and a new palette.
template <class Make>
QPixmap madeOnce(std::vector<std::pair<PixmapKey, QPixmap>>& made, const PixmapKey& key, Make make)
{
    for (const auto& [known, pixmap] : made) {
        if (known == key)
            return pixmap;
    }
    // At eight entries the one added first is dropped, however recently it was used. Callers
    // receive their own QPixmap, so a removal does not affect one in use.
    if (made.size() >= 8)
        made.erase(made.begin());
    made.emplace_back(key, make());
    return made.back().second;
}

QPixmap drawnBorder(QSize size, qreal ratio, double width, QColor colour)
{
    QImage canvas(size * ratio, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    canvas.setDevicePixelRatio(ratio);
    if (!canvas.isNull()) {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(colour, width));
        painter.setBrush(Qt::NoBrush);
        // A stroke is centred on its path, so moving the path in by half the width keeps the whole
        // line on the canvas: a width of 2 moves it in by 1.
        const double inset = width / 2;
        painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(size)).adjusted(inset, inset, -inset, -inset),
                                kCornerRadius, kCornerRadius);
    }
    return QPixmap::fromImage(std::move(canvas));
}

} // namespace

QPixmap emptyPicture(QSize size, qreal ratio, QColor ground)
{
    static std::vector<std::pair<PixmapKey, QPixmap>> made;
    // The fourth part of the key is the line width, which has no meaning here and stays 0. This
    // list is separate from the one in border, so equal keys cannot mix up the two kinds of image.
    return madeOnce(made, PixmapKey{size.width(), size.height(), ratio, 0.0, ground.rgba()},
                    [&] { return QPixmap::fromImage(roundedPicture(size, ratio, ground, QImage())); });
}

QPixmap border(QSize size, qreal ratio, double width, QColor colour)
{
    static std::vector<std::pair<PixmapKey, QPixmap>> made;
    return madeOnce(made, PixmapKey{size.width(), size.height(), ratio, width, colour.rgba()},
                    [&] { return drawnBorder(size, ratio, width, colour); });
}

} // namespace tessary::CardPreviewPainting
