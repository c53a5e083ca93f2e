#pragma once

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonValue>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>

namespace tessary {

// The shared value encodings of the edit records: a point is [x, y], a rectangle is
// [[x, y], [width, height]].
class EditJson {
public:
    static QJsonArray point(QPointF point);
    static QJsonArray rect(const QRectF& rect);

    // Exactly two numbers; integers and decimals alike.
    static std::optional<QPointF> readPoint(const QJsonValue& value);
    static std::optional<QRectF> readRect(const QJsonValue& value);

    // The document's top-level value, or undefined when the text is not valid JSON.
    static QJsonValue parse(QByteArrayView text);
};

} // namespace tessary
