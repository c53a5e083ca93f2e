#pragma once

#include <QtGlobal>

namespace tessary {

// The largest capture file taken in, from a page screenshot or a watched folder: 64 MiB.
inline constexpr qint64 maximumCaptureBytes = 67'108'864;

} // namespace tessary
