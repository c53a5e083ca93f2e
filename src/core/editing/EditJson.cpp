/*
 * Converts points and rectangles to and from JSON arrays and parses JSON text for the edit
 * records. Reading is strict: a value of the wrong shape gives nullopt, and unparsable text gives
 * an undefined value, which the records' own isObject checks then refuse.
 */
#include "core/editing/EditJson.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tessary {

namespace {

// Shared by readPoint and readRect, so both accept the same number pairs. A third element or a
// numeric string such as "5" is refused, not ignored or converted.
std::optional<std::pair<double, double>> readPair(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    if (array.size() != 2 || !array.at(0).isDouble() || !array.at(1).isDouble())
        return std::nullopt;
    return std::pair{array.at(0).toDouble(), array.at(1).toDouble()};
}

} // namespace

QJsonArray EditJson::point(QPointF point)
{
    return QJsonArray{point.x(), point.y()};
}

QJsonArray EditJson::rect(const QRectF& rect)
{
    // Origin first, then size, not the opposite corner: x 10, y 20, width 30, height 40 becomes
    // [[10,20],[30,40]].
    return QJsonArray{QJsonArray{rect.x(), rect.y()}, QJsonArray{rect.width(), rect.height()}};
}

std::optional<QPointF> EditJson::readPoint(const QJsonValue& value)
{
    const auto pair = readPair(value);
    if (!pair)
        return std::nullopt;
    return QPointF(pair->first, pair->second);
}

std::optional<QRectF> EditJson::readRect(const QJsonValue& value)
{
    if (!value.isArray())
        return std::nullopt;
    const QJsonArray array = value.toArray();
    if (array.size() != 2)
        return std::nullopt;
    const auto origin = readPair(array.at(0));
    const auto size = readPair(array.at(1));
    // Both halves must be readable; a rectangle is never built from one of them.
    if (!origin || !size)
        return std::nullopt;
    return QRectF(origin->first, origin->second, size->first, size->second);
}

QJsonValue EditJson::parse(QByteArrayView text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return QJsonValue(QJsonValue::Undefined);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return QJsonValue(QJsonValue::Undefined);
}

} // namespace tessary
