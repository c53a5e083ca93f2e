#pragma once

#include "core/image/StoredPixels.h"

#include <QByteArrayView>

// HEIF (HEIC, AVIF) through libheif, which applies the file's own rotation, mirroring and crop.
namespace tessary::HeifDecoder {

// Whether libheif takes the bytes for a HEIF file it can decode.
bool recognises(QByteArrayView bytes);

// Decodes the primary image into `out`, already upright. False for a damaged or truncated file, or
// one whose header declares a size beyond ImageCodec's limits.
bool decode(QByteArrayView bytes, StoredPixels& out);

} // namespace tessary::HeifDecoder
