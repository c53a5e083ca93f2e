#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QUuid>
#include <QtGlobal>
#include <optional>

namespace tessary {

// The identity and format version of one protected folder, kept unsealed in "tessary.json". The identity
// is the keyring account of the store's key and part of the label of every sealed file.
struct ProtectedConfiguration {
    // Always 1 for folders this program makes; reading does not check it.
    qint64 version = 1;
    QUuid tessaryID;

    QJsonObject toJson() const;
    QByteArray toJsonText() const;
    // Both keys are required.
    static std::optional<ProtectedConfiguration> fromJson(const QJsonObject& object);
    static std::optional<ProtectedConfiguration> fromJsonText(QByteArrayView text);

    friend bool operator==(const ProtectedConfiguration&, const ProtectedConfiguration&) = default;
};

} // namespace tessary
