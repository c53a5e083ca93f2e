/*
 * Writes a folder's version and identity as JSON and reads them back, passing the version on
 * unjudged: a record of version 7 decodes just as one of version 1 does.
 */
#include "core/protected/ProtectedConfiguration.h"

#include "core/common/JsonFields.h"
#include "core/protected/ProtectedJsonFields.h"

namespace tessary {

QJsonObject ProtectedConfiguration::toJson() const
{
    return QJsonObject{
        {QStringLiteral("version"), version},
        {QStringLiteral("tessaryID"), ProtectedJsonFields::uuid(tessaryID)},
    };
}

QByteArray ProtectedConfiguration::toJsonText() const
{
    return JsonFields::compactText(toJson());
}

std::optional<ProtectedConfiguration> ProtectedConfiguration::fromJson(const QJsonObject& object)
{
    const std::optional<qint64> version = JsonFields::integer(object.value(u"version"));
    const std::optional<QUuid> tessaryID = ProtectedJsonFields::readUuid(object.value(u"tessaryID"));
    // The default of 1 in the struct does not stand in for a missing or unreadable version; such a
    // record is refused.
    if (!version || !tessaryID)
        return std::nullopt;
    return ProtectedConfiguration{.version = *version, .tessaryID = *tessaryID};
}

std::optional<ProtectedConfiguration> ProtectedConfiguration::fromJsonText(QByteArrayView text)
{
    return decodeJsonText<ProtectedConfiguration>(text);
}

} // namespace tessary
