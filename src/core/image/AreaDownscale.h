#pragma once

#include <QImage>

// Bringing an image down in size by averaging, over each target pixel, exactly the source area it covers.
namespace tessary::AreaDownscale {

// The image at width × height, each no larger than the source's own; for 8-bit gray, RGB888, RGBX8888 and
// RGBA8888 images, in the source's format and colour space, single-threaded and without a format conversion
// (which costs more than the averaging for such images in Qt). Nothing for other formats or sizes.
QImage scaled(const QImage& image, int width, int height);

} // namespace tessary::AreaDownscale
