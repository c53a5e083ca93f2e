#pragma once

#include "core/image/StoredPixels.h"

#include <QByteArrayView>

// TIFF through libtiff, read from memory.
namespace tessary::TiffDecoder {

// Whether the bytes start with a classic TIFF or BigTIFF header, in either byte order.
bool recognises(QByteArrayView bytes);

// Reads the first image of the file into `out`, its orientation left for the caller to apply.
// False for a damaged or truncated file, or one whose header declares a size beyond ImageCodec's
// limits.
bool decode(QByteArrayView bytes, StoredPixels& out);

} // namespace tessary::TiffDecoder
