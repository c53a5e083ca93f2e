#pragma once

#include "core/editing/ImageEditRecipe.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFont>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <optional>

// Draws an image edit: the upright source, the marks in list order, then the crop, as a new PNG.
// Stateless; calls may run on any thread at the same time.
//
// Errors: ImageCodecError invalidImage for bytes that are not an image, encodingFailed when no bitmap
// or PNG can be made; ImageEditError invalidGeometry for a mark or crop that cannot be drawn.
namespace tessary::ImageRenderer {

struct Rendered {
    QByteArray png;
    // The PNG's pixel size.
    QSize size;
};

QByteArray render(QByteArrayView imageBytes, const ImageEditRecipe& recipe);
// The same operation under the name the image store calls.
QByteArray renderEditedPNG(QByteArrayView imageBytes, const ImageEditRecipe& recipe);
// The same, with the size of the result as drawn, so a caller need not decode it again.
Rendered renderWithSize(QByteArrayView imageBytes, const ImageEditRecipe& recipe);

// Marks on an image of this size are sized from this: the long side / 350, never below 3.
double markScale(QSize imageSize);
// The rectangle intersected with the image and widened to whole pixels, so it covers every pixel the
// rectangle touches; nothing when it covers no pixel of the image.
std::optional<QRect> clippedRect(const QRectF& rect, QSize imageSize);
// The bold sans-serif of text marks at 6 × scale points, on a bitmap where a point is one pixel.
QFont markFont(double scale);

} // namespace tessary::ImageRenderer
