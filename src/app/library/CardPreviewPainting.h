#pragma once

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QSize>

#include "core/common/SerialExecutor.h"

#include <functional>
#include <stop_token>

class QPainter;
class QRectF;

namespace tessary {

// The pieces of a card's preview, made so that painting a card on screen is plain unscaled copies.
// Painting on the main thread avoids clip paths and strokes per card: Qt hands long runs of clipped or
// antialiased rows to its thread pool and waits for them, which stalls scrolling on a busy machine.
namespace CardPreviewPainting {

inline constexpr double kCornerRadius = 8;

// The preview without its border, size in device-independent pixels: the ground colour, the picture
// scaled to fit and centred, or what draw paints when it is set (a sample), with rounded corners
// (transparent outside them).
QImage roundedPicture(QSize size, qreal ratio, QColor ground, const QImage& picture,
                      const std::function<void(QPainter&, const QRectF&)>& draw = {});

// roundedPicture of a picture on the previews' own thread, so the main thread never scales; a stop
// requested before it starts gives a null image.
Pending<QImage> roundedPictureLater(QSize size, qreal ratio, QColor ground, QImage picture,
                                    std::stop_token stop);

// The preview without a picture (the ground with rounded corners), made once for every card of that
// size and colour.
QPixmap emptyPicture(QSize size, qreal ratio, QColor ground);

// The border of a preview of the size, made once for every card of that size, state and colour.
QPixmap border(QSize size, qreal ratio, double width, QColor colour);

} // namespace CardPreviewPainting

} // namespace tessary
