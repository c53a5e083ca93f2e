#pragma once

class QImage;

namespace tessary {

// The thumbnail of a protected capture: the image scaled to at most `limit` pixels on its longer side,
// rounded to the nearest pixel, never enlarged. Null for a null image.
QImage protectedThumbnail(const QImage& image, int limit);

} // namespace tessary
