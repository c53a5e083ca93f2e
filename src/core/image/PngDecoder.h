#pragma once

#include "core/image/StoredPixels.h"

#include <QByteArrayView>

// PNG through libpng.
namespace tessary::PngDecoder {

// Whether the bytes start with the PNG signature.
bool recognises(QByteArrayView bytes);

// Reads the whole file, to its end chunk, into `out`. False for a damaged or truncated file, or
// one whose header declares a size beyond ImageCodec's limits.
bool decode(QByteArrayView bytes, StoredPixels& out);
// The same, with an opaque 8-bit colour image read as RGBX8888 rather than RGB888.
bool decodeFourChannels(QByteArrayView bytes, StoredPixels& out);

} // namespace tessary::PngDecoder
