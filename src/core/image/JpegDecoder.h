#pragma once

#include "core/image/StoredPixels.h"

#include <QByteArrayView>

// JPEG through libjpeg-turbo.
namespace tessary::JpegDecoder {

// Whether the bytes start with a JPEG start-of-image marker.
bool recognises(QByteArrayView bytes);

// Reads the whole file, to its end marker, into `out` (CMYK turned into RGB). False for a damaged
// or truncated file, or one whose header declares a size beyond ImageCodec's limits.
bool decode(QByteArrayView bytes, StoredPixels& out);

} // namespace tessary::JpegDecoder
