#pragma once

#include <QByteArrayView>

class QImage;

// The orientation values of EXIF, which TIFF shares: 1 as stored, 2 mirrored, 3 turned half way,
// 4 flipped, 5 transposed, 6 needs a quarter turn clockwise, 7 transversed, 8 needs a quarter
// turn counter-clockwise.
namespace tessary::ExifOrientation {

// The orientation entry of the first IFD of an EXIF block (with or without its "Exif\0\0"
// header), or 1 when there is none or it is not a usable integer from 1 to 8.
int read(QByteArrayView exif);

// The image turned and mirrored as the orientation says; a null image when no copy can be made.
QImage upright(const QImage& image, int orientation);

} // namespace tessary::ExifOrientation
