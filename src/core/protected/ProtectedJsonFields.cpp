/*
 * Converts ids, dates and bytes to single JSON values and back, with each reader testing the type
 * or form before it converts.
 */
#include "core/protected/ProtectedJsonFields.h"

#include "core/common/JsonFields.h"
#include "core/common/Uuid.h"

#include <cmath>

namespace tessary::ProtectedJsonFields {
QJsonValue uuid(const QUuid& uuid)
{
    return Uuid::text(uuid);
}

std::optional<QUuid> readUuid(const QJsonValue& value)
{
    const std::optional<QString> text = JsonFields::uuid(value);
    if (!text)
        return std::nullopt;
    return QUuid::fromString(*text);
}

std::optional<std::optional<QUuid>> readOptionalUuid(const QJsonValue& value)
{
    // A missing key arrives as undefined. The result is a set outer optional around an empty inner
    // one; returning nullopt here would mean an invalid value instead.
    if (value.isUndefined() || value.isNull())
        return std::optional<QUuid>();
    const std::optional<QUuid> read = readUuid(value);
    if (!read)
        return std::nullopt;
    return std::optional<QUuid>(*read);
}

QJsonValue date(const Timestamp& date)
{
    return date.referenceSeconds();
}

std::optional<Timestamp> readDate(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double seconds = value.toDouble();
    // A value built in memory can hold infinity or NaN, which stand for no point in time.
    if (!std::isfinite(seconds))
        return std::nullopt;
    return Timestamp::fromReferenceSeconds(seconds);
}

QJsonValue bytes(const QByteArray& bytes)
{
    // Base64 is pure ASCII, so Latin-1 loses nothing: the bytes 01 02 become "AQI=".
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> readBytes(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    return JsonFields::strictBase64(value.toString());
}

} // namespace tessary::ProtectedJsonFields
