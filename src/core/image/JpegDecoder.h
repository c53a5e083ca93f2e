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

// The same, but decoded at 1/2, 1/4 or 1/8 of the stored size where the longest side stays at least
// `minimumLongestSide` pixels, so a small picture costs a fraction of a full decode. Every check of
// decode still applies: a truncated file is refused at any scale.
bool decode(QByteArrayView bytes, StoredPixels& out, int minimumLongestSide);

} // namespace tessary::JpegDecoder
