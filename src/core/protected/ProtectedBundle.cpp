/*
 * Turns the record of one protected item into a JSON object or compact text, and back. Writing
 * nests the metadata's own object and passes bytes and ids through ProtectedJsonFields; reading
 * takes the same keys through the matching readers, so a key or value form changed on one side
 * must change on the other. Once the metadata is known to be an object, the other fields are read
 * first and judged together, and a record is built only if each of them was readable.
 */
#include "core/protected/ProtectedBundle.h"

#include "core/common/JsonFields.h"
#include "core/protected/ProtectedJsonFields.h"

#include <QJsonValue>

namespace tessary {

QJsonObject ProtectedBundle::toJson() const
{
    QJsonObject object{
        {QStringLiteral("metadata"), metadata.toJson()},
        {QStringLiteral("image"), ProtectedJsonFields::bytes(image)},
        {QStringLiteral("thumbnail"), ProtectedJsonFields::bytes(thumbnail)},
        {QStringLiteral("revisionID"), ProtectedJsonFields::uuid(revisionID)},
        {QStringLiteral("generation"), generation},
    };
    // An absent id leaves its key out instead of writing null; readOptionalUuid() takes either
    // form as absent.
    if (assetID)
        object.insert(QStringLiteral("assetID"), ProtectedJsonFields::uuid(*assetID));
    if (parentRevisionID)
        object.insert(QStringLiteral("parentRevisionID"), ProtectedJsonFields::uuid(*parentRevisionID));
    return object;
}

QByteArray ProtectedBundle::toJsonText() const
{
    return JsonFields::compactText(toJson());
}

std::optional<ProtectedBundle> ProtectedBundle::fromJson(const QJsonObject& object)
{
    const QJsonValue metadataValue = object.value(u"metadata");
    if (!metadataValue.isObject())
        return std::nullopt;
    // These three are not const, unlike the ids below, so that their contents can be moved into
    // the result.
    std::optional<ProtectedScreenshot> metadata = ProtectedScreenshot::fromJson(metadataValue.toObject());
    std::optional<QByteArray> image = ProtectedJsonFields::readBytes(object.value(u"image"));
    std::optional<QByteArray> thumbnail = ProtectedJsonFields::readBytes(object.value(u"thumbnail"));
    // The outer optional tells whether the value was acceptable, the inner one whether there was
    // an id. A missing key gives a set outer and an empty inner optional and passes the test
    // below; a malformed id gives an empty outer one and fails the record.
    const std::optional<std::optional<QUuid>> assetID =
        ProtectedJsonFields::readOptionalUuid(object.value(u"assetID"));
    const std::optional<QUuid> revisionID = ProtectedJsonFields::readUuid(object.value(u"revisionID"));
    const std::optional<std::optional<QUuid>> parentRevisionID =
        ProtectedJsonFields::readOptionalUuid(object.value(u"parentRevisionID"));
    const std::optional<qint64> generation = JsonFields::integer(object.value(u"generation"));
    if (!metadata || !image || !thumbnail || !assetID || !revisionID || !parentRevisionID || !generation)
        return std::nullopt;
    return ProtectedBundle{
        .metadata = std::move(*metadata),
        .image = std::move(*image),
        .thumbnail = std::move(*thumbnail),
        .assetID = *assetID,
        .revisionID = *revisionID,
        .parentRevisionID = *parentRevisionID,
        .generation = *generation,
    };
}

std::optional<ProtectedBundle> ProtectedBundle::fromJsonText(QByteArrayView text)
{
    return decodeJsonText<ProtectedBundle>(text);
}

} // namespace tessary
