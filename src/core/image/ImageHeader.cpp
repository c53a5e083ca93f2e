/*
 * Checks image dimensions against the edge and pixel limits of ImageCodec.
 */
#include "core/image/ImageHeader.h"

#include "core/image/ImageCodec.h"

namespace tessary::ImageHeader {

bool sizeAllowed(quint64 width, quint64 height)
{
    // With both edges checked first, the product is at most 2,500,000,000 and cannot wrap.
    return width > 0 && height > 0 && width <= quint64(ImageCodec::maximumEdge) &&
           height <= quint64(ImageCodec::maximumEdge) &&
           width * height <= quint64(ImageCodec::maximumPixelCount);
}

} // namespace tessary::ImageHeader
