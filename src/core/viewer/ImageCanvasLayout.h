#pragma once

#include <QRectF>
#include <QSizeF>

namespace tessary {

// Where the canvas puts the drawn image inside its scrolling area: a margin on every side, the whole
// centred when it is smaller than the area. Sizes in points.
struct ImageCanvasLayout {
    static constexpr qreal margin = 24;

    // The space a fitted image may take in an area of this size.
    static QSizeF viewportFor(QSizeF area);

    // Lays out an image of displaySize in the area: the size of the scrolled content (at least the area)
    // and the image's frame in content coordinates, its origin on a whole device pixel.
    static ImageCanvasLayout lay(QSizeF area, QSizeF displaySize, qreal displayScale);

    QSizeF contentSize;
    QRectF imageFrame;
};

} // namespace tessary
