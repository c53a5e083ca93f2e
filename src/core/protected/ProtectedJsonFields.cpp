#include "core/protected/ProtectedJsonFields.h"

#include "core/common/JsonFields.h"
#include "core/common/Uuid.h"

#include <cmath>

namespace tessary::ProtectedJsonFields {
namespace {

bool isBase64Letter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/';
}

} // namespace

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
    if (!std::isfinite(seconds))
        return std::nullopt;
    return Timestamp::fromReferenceSeconds(seconds);
}

QJsonValue bytes(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> readBytes(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Padding only at the very end, at most two characters of it.
    qsizetype letters = text.size();
    while (letters > 0 && text.at(letters - 1) == u'=')
        --letters;
    if (text.size() - letters > 2)
        return std::nullopt;
    for (qsizetype i = 0; i < letters; ++i) {
        if (!isBase64Letter(text.at(i).unicode()))
            return std::nullopt;
    }
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return decoded.decoded;
}

} // namespace tessary::ProtectedJsonFields
