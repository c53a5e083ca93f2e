#pragma once

#include "core/bridge/WebpageCaptureRequest.h"

#include <QByteArray>
#include <QJsonObject>
#include <optional>

class QJsonValue;

namespace tessary {

// What a protected envelope seals: the page and its screenshot. It never lies in a file in the clear.
struct ProtectedWebpagePayload {
    WebpageCaptureRequest request;
    // The screenshot's PNG bytes.
    QByteArray image;

    QJsonObject toJson() const;
    static std::optional<ProtectedWebpagePayload> fromJson(const QJsonValue& value);

    friend bool operator==(const ProtectedWebpagePayload&, const ProtectedWebpagePayload&) = default;
};

} // namespace tessary
