#pragma once

#include "core/common/CaptureSizeLimit.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QSize>
#include <QString>
#include <QUuid>

// Constants and checks shared by the browser's native-messaging host and the application.
namespace tessary::ChromeBridge {

// The name the host is registered under with the browser.
inline constexpr QLatin1StringView hostName("com.orlenby.tessary");
// The origin of the companion extension, "chrome-extension://<id>/", the only caller the host answers; set
// when the program is built.
QString allowedOrigin();

// The largest page screenshot, in bytes and in pixels, and its longest edge.
using tessary::maximumCaptureBytes;
inline constexpr qint64 maximumPixels = 100'000'000;
inline constexpr int maximumEdge = 50'000;
// The largest sealed capture the application reads.
inline constexpr qint64 maximumProtectedBytes = 131'072'000;

// Checks a page screenshot from its structure alone, never decoding pixels: at most 64 MiB, a
// complete PNG (signature, header, chunks through the end marker), 1 to 50,000 pixels per edge and
// at most 100 million in all. Answers the pixel size; throws ChromeBridgeError otherwise.
QSize validatePNG(QByteArrayView data);

// The label that binds a sealed capture to its id, both as key-derivation salt and as authenticated data: a
// fixed 37-character prefix and the id's upper-case text, 73 bytes.
QByteArray protectedContext(const QUuid& id);

} // namespace tessary::ChromeBridge
