#pragma once

#include <QByteArray>

class QImage;

// JPEG writing through libjpeg-turbo.
namespace tessary::JpegEncoder {

// The image's pixels as one baseline JPEG of the given quality (1 to 100), with its colour space's ICC
// profile when that is not sRGB, and no other metadata. Alpha is dropped. Throws ImageCodecError
// jpegEncodingFailed when no JPEG can be written: a null image, or a side longer than JPEG allows.
QByteArray encode(const QImage& image, int quality);

} // namespace tessary::JpegEncoder
