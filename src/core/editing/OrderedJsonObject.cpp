/*
 * Builds a JSON object's text by appending each member to one byte string, so members come out in
 * the order of the insert calls. Keys are not compared, so inserting one twice writes it twice.
 */
#include "core/editing/OrderedJsonObject.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace tessary {

OrderedJsonObject& OrderedJsonObject::insert(QStringView key, const QJsonValue& value)
{
    return insertEncoded(key, encode(value));
}

OrderedJsonObject& OrderedJsonObject::insertEncoded(QStringView key, const QByteArray& jsonText)
{
    if (!m_members.isEmpty())
        m_members += ',';
    m_members += encode(QJsonValue(key.toString()));
    m_members += ':';
    // Appended unchecked, so text that is not one complete JSON value spoils the whole object.
    m_members += jsonText;
    return *this;
}

QByteArray OrderedJsonObject::text() const
{
    return '{' + m_members + '}';
}

QByteArray OrderedJsonObject::encode(const QJsonValue& value)
{
    // QJsonDocument only writes arrays and objects; wrap the value and drop the brackets.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace tessary
