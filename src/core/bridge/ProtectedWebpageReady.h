#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

class QJsonValue;

namespace tessary {

// The application's answer to a preparation (a ".key" file).
struct ProtectedWebpageReady {
    // Whether the application will take this capture.
    bool ok = false;
    // The raw 32-byte key-agreement public key to seal the capture for.
    std::optional<QByteArray> publicKey = std::nullopt;
    std::optional<QString> error = std::nullopt;

    QJsonObject toJson() const;
    static std::optional<ProtectedWebpageReady> fromJson(const QJsonValue& value);

    friend bool operator==(const ProtectedWebpageReady&, const ProtectedWebpageReady&) = default;
};

} // namespace tessary
