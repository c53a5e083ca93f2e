/*
 * Shrinks an image to a thumbnail, and hands back a null or small enough image as it is.
 */
#include "core/protected/ProtectedThumbnail.h"

#include <QImage>
#include <algorithm>

namespace tessary {

QImage protectedThumbnail(const QImage& image, int limit)
{
    const int longest = std::max(image.width(), image.height());
    if (image.isNull() || longest <= limit)
        return image;
    const auto scaledEdge = [&](int edge) {
        // Adding half the divisor rounds to nearest. At limit 256, 4000 x 3 becomes 256 x 1: the
        // short edge rounds to 0 and is raised to 1.
        return std::max(1, int((qint64(edge) * limit + longest / 2) / longest));
    };
    return image.scaled(scaledEdge(image.width()), scaledEdge(image.height()), Qt::IgnoreAspectRatio,
                        Qt::SmoothTransformation);
}

} // namespace tessary
