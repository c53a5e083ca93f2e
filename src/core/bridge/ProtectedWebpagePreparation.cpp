/*
 * Checks the age of a preparation request, names the files of its exchange, and converts it to and
 * from JSON. The four paths use the same folder and id and differ only in suffix, so another id
 * means a separate set of files. fromJson does not compare the date with the clock, so a decoded
 * preparation still needs validate with the current time.
 */
#include "core/bridge/ProtectedWebpagePreparation.h"

#include "core/bridge/BridgeJson.h"
#include "core/bridge/ChromeBridgeError.h"
#include "core/bridge/ChromeInbox.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace tessary {

// The distance is taken without its sign, so a date ahead of now is tolerated as far as one
// behind: 119 seconds either way passes, 120 throws.
void ProtectedWebpagePreparation::validate(Timestamp now) const
{
    // Written so that a date that is not finite fails too.
    if (!(std::abs(createdAt.unixSeconds - now.unixSeconds) < kMaximumAgeSeconds))
        throw ChromeBridgeError(QStringLiteral("Protected capture expired. Capture the page again."));
}

QString ProtectedWebpagePreparation::preparationURL(const QString& inboxFolder) const
{
    return ChromeBridge::fileURL(inboxFolder, id, ChromeBridge::InboxFile::preparation.suffix);
}

QString ProtectedWebpagePreparation::keyURL(const QString& inboxFolder) const
{
    return ChromeBridge::fileURL(inboxFolder, id, ChromeBridge::InboxFile::key.suffix);
}

QString ProtectedWebpagePreparation::protectedURL(const QString& inboxFolder) const
{
    return ChromeBridge::fileURL(inboxFolder, id, ChromeBridge::InboxFile::sealedCapture.suffix);
}

QString ProtectedWebpagePreparation::receiptURL(const QString& inboxFolder) const
{
    return ChromeBridge::fileURL(inboxFolder, id, ChromeBridge::InboxFile::receipt.suffix);
}

QJsonObject ProtectedWebpagePreparation::toJson() const
{
    return {{u"id"_s, BridgeJson::uuid(id)}, {u"createdAt"_s, BridgeJson::date(createdAt)}};
}

std::optional<ProtectedWebpagePreparation> ProtectedWebpagePreparation::fromJson(const QJsonValue& value)
{
    BridgeJson::Reader read(value);
    return read.result(ProtectedWebpagePreparation{
        .id = read.uuid("id"_L1),
        .createdAt = read.date("createdAt"_L1),
    });
}

} // namespace tessary
