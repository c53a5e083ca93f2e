#pragma once

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

class QJsonValue;

namespace tessary {

// The application's answer to a page capture or a protected capture (a ".receipt" file).
struct WebpageCaptureReceipt {
    bool ok = false;
    // The saved item.
    std::optional<QUuid> screenshotID = std::nullopt;
    // For the user, when the capture was not saved.
    std::optional<QString> error = std::nullopt;

    QJsonObject toJson() const;
    static std::optional<WebpageCaptureReceipt> fromJson(const QJsonValue& value);

    friend bool operator==(const WebpageCaptureReceipt&, const WebpageCaptureReceipt&) = default;
};

} // namespace tessary
