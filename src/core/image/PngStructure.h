#pragma once

#include <QByteArrayView>
#include <QSize>

#include <optional>

// The chunk structure of PNG bytes, read without inflating any image data.
namespace tessary::PngStructure {

// The size the header declares, when the bytes are one whole PNG: the signature, the header chunk
// first, image data, the end chunk last with nothing after it, and every chunk complete with a
// matching checksum. Nothing otherwise. Says nothing of whether the image data inflates.
std::optional<QSize> intactSize(QByteArrayView bytes);

} // namespace tessary::PngStructure
