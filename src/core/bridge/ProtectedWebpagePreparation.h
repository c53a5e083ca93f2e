#pragma once

#include "core/common/Timestamp.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

class QJsonValue;

namespace tessary {

// The host's request that the application get ready for one protected capture (a ".prepare" file). Its id
// is the protected capture's and names every file of the exchange.
struct ProtectedWebpagePreparation {
    QUuid id;
    Timestamp createdAt;

    // A preparation is answered only this close to now, either way.
    static constexpr double kMaximumAgeSeconds = 120;

    // Throws ChromeBridgeError when createdAt lies two minutes or more from now.
    void validate(Timestamp now) const;

    QString preparationURL(const QString& inboxFolder) const;
    QString keyURL(const QString& inboxFolder) const;
    QString protectedURL(const QString& inboxFolder) const;
    // The same name as a page capture's receipt of the same id.
    QString receiptURL(const QString& inboxFolder) const;

    QJsonObject toJson() const;
    static std::optional<ProtectedWebpagePreparation> fromJson(const QJsonValue& value);

    friend bool operator==(const ProtectedWebpagePreparation&, const ProtectedWebpagePreparation&) = default;
};

} // namespace tessary
