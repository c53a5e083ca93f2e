/*
 * Converts single values to JSON and reads record fields back. The writers throw for a number JSON
 * cannot hold, whereas the Reader remembers a failure and hands out a placeholder. A record can
 * therefore read all its fields in a row and ask once at the end, through result or failed,
 * whether they were good.
 */
#include "core/bridge/BridgeJson.h"

#include "core/common/JsonFields.h"
#include "core/common/Uuid.h"

#include <cmath>

namespace tessary::BridgeJson {
EncodingError::EncodingError()
    : Error(QStringLiteral("The data couldn't be written because it isn't in the correct format."))
{}

QJsonValue number(double value)
{
    // Qt writes NaN and infinity as null, which the Reader would take for an absent optional
    // field.
    if (!std::isfinite(value))
        throw EncodingError();
    return value;
}

QJsonValue date(Timestamp date)
{
    return number(date.referenceSeconds());
}

QJsonValue uuid(const QUuid& uuid)
{
    return Uuid::text(uuid);
}

QJsonValue bytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray text(const QJsonObject& object)
{
    return JsonFields::compactText(object);
}

// toObject gives an empty object for any other value, so the getters still work on a failed reader
// and simply find no keys.
Reader::Reader(const QJsonValue& value)
    : m_object(value.toObject())
    , m_failed(!value.isObject())
{}

bool Reader::absent(QLatin1StringView key) const
{
    const QJsonValue value = m_object.value(key);
    return value.isUndefined() || value.isNull();
}

bool Reader::require(bool ok)
{
    // The failure sticks: a good field read later does not clear it.
    m_failed = m_failed || !ok;
    return ok;
}

QString Reader::string(QLatin1StringView key)
{
    const QJsonValue value = m_object.value(key);
    return require(value.isString()) ? value.toString() : QString();
}

bool Reader::boolean(QLatin1StringView key)
{
    const QJsonValue value = m_object.value(key);
    // A failed read and a real false both answer false; only failed() tells them apart.
    return require(value.isBool()) && value.toBool();
}

double Reader::number(QLatin1StringView key)
{
    const QJsonValue value = m_object.value(key);
    return require(value.isDouble()) ? value.toDouble() : 0.0;
}

qint64 Reader::integer(QLatin1StringView key)
{
    const std::optional<qint64> value = JsonFields::integer(m_object.value(key));
    return require(value.has_value()) ? *value : 0;
}

Timestamp Reader::date(QLatin1StringView key)
{
    // A failed number reads as 0, so the placeholder is the reference instant itself.
    return Timestamp::fromReferenceSeconds(number(key));
}

QUuid Reader::uuid(QLatin1StringView key)
{
    const std::optional<QString> text = JsonFields::uuid(m_object.value(key));
    return require(text.has_value()) ? QUuid::fromString(*text) : QUuid();
}

QByteArray Reader::bytes(QLatin1StringView key)
{
    const QJsonValue value = m_object.value(key);
    std::optional<QByteArray> decoded =
        value.isString() ? JsonFields::strictBase64(value.toString()) : std::nullopt;
    return require(decoded.has_value()) ? std::move(*decoded) : QByteArray();
}

std::optional<QString> Reader::optionalString(QLatin1StringView key)
{
    // Only a missing or null key counts as absent. A present value of the wrong type, such as 5
    // here, goes on to the required getter and fails the whole record.
    if (absent(key))
        return std::nullopt;
    return string(key);
}

std::optional<bool> Reader::optionalBoolean(QLatin1StringView key)
{
    if (absent(key))
        return std::nullopt;
    return boolean(key);
}

std::optional<QUuid> Reader::optionalUuid(QLatin1StringView key)
{
    if (absent(key))
        return std::nullopt;
    return uuid(key);
}

std::optional<QByteArray> Reader::optionalBytes(QLatin1StringView key)
{
    if (absent(key))
        return std::nullopt;
    return bytes(key);
}

} // namespace tessary::BridgeJson
