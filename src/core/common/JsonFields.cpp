#include "core/common/JsonFields.h"

#include "core/common/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace tessary {

std::optional<QString> JsonFields::uuid(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    for (const QChar c : text) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    QString upper = text.toUpper();
    if (!Uuid::isCanonicalText(upper))
        return std::nullopt;
    return upper;
}

std::optional<qint64> JsonFields::integer(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // toInteger answers its default for anything that is not a representable whole number, so two
    // different defaults tell a real value apart from a refusal.
    const qint64 low = value.toInteger(0);
    if (low != value.toInteger(1))
        return std::nullopt;
    return low;
}

std::optional<QStringList> JsonFields::strings(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList strings;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

std::optional<std::optional<QString>> JsonFields::optionalString(const QJsonValue& value)
{
    if (value.isUndefined() || value.isNull())
        return std::optional<QString>();
    if (!value.isString())
        return std::nullopt;
    return std::optional<QString>(value.toString());
}

std::optional<QJsonObject> JsonFields::objectOfText(QByteArrayView text)
{
    QJsonParseError error;
    // The parser copies what it keeps, so the text is not copied first.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(text.constData(), text.size()), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray JsonFields::compactText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace tessary
