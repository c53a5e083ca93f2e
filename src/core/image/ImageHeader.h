#pragma once

#include <QtGlobal>

namespace tessary::ImageHeader {

// Whether a size read from a file's header is within ImageCodec's limits, so its pixels may be
// decoded. Decoders ask before they take any pixel memory.
bool sizeAllowed(quint64 width, quint64 height);

} // namespace tessary::ImageHeader
