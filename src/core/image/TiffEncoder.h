#pragma once

#include <QByteArray>

class QImage;

// TIFF writing through libtiff, into memory (Qt here has no TIFF writer).
namespace tessary::TiffEncoder {

// The image as one 8-bit RGB TIFF (RGBA with unassociated alpha when the image has an alpha channel),
// LZW-compressed, with its colour profile when it has one. An empty array when it cannot be written.
QByteArray encode(const QImage& image);

} // namespace tessary::TiffEncoder
