#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

class QJsonValue;

namespace tessary {

// Strict readers of single JSON values, shared by every record that decodes itself: a value of the
// wrong type reads as nullopt, so the record as a whole fails to decode.
class JsonFields {
public:
    // A UUID string in either letter case, answered in canonical upper case.
    static std::optional<QString> uuid(const QJsonValue& value);
    // A whole number that fits in 64 bits; 1280.0 counts, 12.5 does not.
    static std::optional<qint64> integer(const QJsonValue& value);
    // An array of strings and nothing else.
    static std::optional<QStringList> strings(const QJsonValue& value);
    // An optional string field: missing or null reads as an absent string (the outer optional is
    // set), a value of another type as nullopt.
    static std::optional<std::optional<QString>> optionalString(const QJsonValue& value);
    // Padded standard Base64 and nothing else: no line breaks, no URL alphabet, no missing or inner padding.
    static std::optional<QByteArray> strictBase64(const QString& text);

    // The top-level object of a JSON text; nullopt when the text is not valid JSON or holds no object.
    static std::optional<QJsonObject> objectOfText(QByteArrayView text);
    // An object as compact text, the form every record is stored in.
    static QByteArray compactText(const QJsonObject& object);
};

// A record decoded from JSON text through its own fromJson.
template <class Record> std::optional<Record> decodeJsonText(QByteArrayView text)
{
    const std::optional<QJsonObject> object = JsonFields::objectOfText(text);
    if (!object)
        return std::nullopt;
    return Record::fromJson(*object);
}

} // namespace tessary
