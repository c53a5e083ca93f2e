#pragma once

#include <QByteArray>

class QImage;

// PNG writing through libpng.
namespace tessary::PngEncoder {

// The image's own pixels and colour space as one PNG image, with no other metadata. Throws
// ImageCodecError encodingFailed when no PNG can be written.
QByteArray encode(const QImage& image);

} // namespace tessary::PngEncoder
