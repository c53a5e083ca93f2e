/*
 * Turns JSON values into C++ values, and answers nullopt rather than converting a value or putting
 * a default in its place. The readers keep no state between calls. objectOfText parses a whole
 * text first, the field readers then take single values of that object, and compactText leads back
 * to text.
 */
#include "core/common/JsonFields.h"

#include "core/common/Uuid.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace tessary {
namespace {

bool isBase64Letter(char16_t c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'+' ||
           c == u'/';
}

} // namespace

std::optional<QByteArray> JsonFields::strictBase64(const QString& text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    // Padding only at the very end, at most two characters of it.
    qsizetype letters = text.size();
    // "QQ==" leaves 2 letters; "Q===" leaves 1, and its three signs fail the check below.
    while (letters > 0 && text.at(letters - 1) == u'=')
        --letters;
    if (text.size() - letters > 2)
        return std::nullopt;
    // An = left among the letters, as in "QQ==QQ==", is refused here, as is a character toLatin1
    // could not keep.
    for (qsizetype i = 0; i < letters; ++i) {
        if (!isBase64Letter(text.at(i).unicode()))
            return std::nullopt;
    }
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<QString> JsonFields::uuid(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString();
    // toUpper can turn a letter beyond ASCII into an ASCII one, as ı becomes I, so this check
    // comes first.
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
    // 12.5 answers 0, then 1, and is refused; a real 1 answers 1 both times.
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
    // A plain nullopt here would empty the outer optional and make an absent field a failure.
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
    // A top-level array parses without error, so isObject is what refuses it.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

QByteArray JsonFields::compactText(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace tessary
