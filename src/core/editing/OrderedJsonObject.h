#pragma once

#include <QByteArray>
#include <QStringView>

class QJsonValue;

namespace tessary {

// Compact JSON object text whose keys keep the order they were added in. QJsonObject always sorts
// its keys, but the edit records are written in a fixed key order.
class OrderedJsonObject {
public:
    OrderedJsonObject& insert(QStringView key, const QJsonValue& value);
    // `jsonText` is an already encoded JSON value, e.g. a nested ordered object.
    OrderedJsonObject& insertEncoded(QStringView key, const QByteArray& jsonText);

    QByteArray text() const;

    // One JSON value as compact text, encoded the way QJsonDocument writes it.
    static QByteArray encode(const QJsonValue& value);

private:
    QByteArray m_members;
};

} // namespace tessary
