/*
 * Computes from sizes alone where the drawn image sits in its scrolled content.
 */
#include "core/viewer/ImageCanvasLayout.h"

#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

qreal onDevicePixel(qreal points, qreal displayScale)
{
    return std::round(points * displayScale) / displayScale;
}

} // namespace

QSizeF ImageCanvasLayout::viewportFor(QSizeF area)
{
    // Takes off the margins that lay adds back, so an image fitted to this size needs no
    // scrolling.
    return {area.width() - 2 * margin, area.height() - 2 * margin};
}

ImageCanvasLayout ImageCanvasLayout::lay(QSizeF area, QSizeF displaySize, qreal displayScale)
{
    const qreal s = std::isnan(displayScale) || displayScale < 1 ? 1 : displayScale;
    const QSizeF content(std::max(displaySize.width() + 2 * margin, area.width()),
                         std::max(displaySize.height() + 2 * margin, area.height()));
    // A 101-point image in a 200-point area would start at 49.5, which is kept at display scale 2
    // but rounds to 50 at scale 1.
    const QPointF origin(onDevicePixel((content.width() - displaySize.width()) / 2, s),
                         onDevicePixel((content.height() - displaySize.height()) / 2, s));
    return {.contentSize = content, .imageFrame = QRectF(origin, displaySize)};
}

} // namespace tessary
