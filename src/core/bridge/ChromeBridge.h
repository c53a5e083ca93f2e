#pragma once

#include "core/common/CaptureSizeLimit.h"

#include <QByteArrayView>
#include <QSize>

// Constants and checks shared by the browser's native-messaging host and the application.
namespace tessary::ChromeBridge {

using tessary::maximumCaptureBytes;
inline constexpr qint64 maximumPixels = 100'000'000;
inline constexpr int maximumEdge = 50'000;

// Checks a page screenshot from its structure alone, never decoding pixels: at most 64 MiB, a
// complete PNG (signature, header, chunks through the end marker), 1 to 50,000 pixels per edge and
// at most 100 million in all. Answers the pixel size; throws ChromeBridgeError otherwise.
QSize validatePNG(QByteArrayView data);

} // namespace tessary::ChromeBridge
