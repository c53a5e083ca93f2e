/*
 * Turns one mark into JSON and back, works out its rectangle and compares marks exactly. The two
 * points are stored as dragged, in either direction; only rect() puts them in order, so saving and
 * reloading keeps the direction, which an arrow needs.
 */
#include "core/editing/ImageAnnotation.h"

#include "core/editing/EditJson.h"
#include "core/editing/OrderedJsonObject.h"

#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

namespace tessary {

QRectF ImageAnnotation::rect() const
{
    // Taking the minimum and the absolute difference per axis makes the drag direction irrelevant:
    // start (30, 10) and end (10, 50) give x 10, y 10, width 20, height 40.
    return QRectF(std::min(start.x(), end.x()), std::min(start.y(), end.y()), std::abs(end.x() - start.x()),
                  std::abs(end.y() - start.y()));
}

QByteArray ImageAnnotation::toJsonText() const
{
    return OrderedJsonObject()
        .insert(u"kind", kindRawValue(kind))
        .insert(u"start", EditJson::point(start))
        .insert(u"end", EditJson::point(end))
        .insert(u"text", text)
        .text();
}

std::optional<ImageAnnotation> ImageAnnotation::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue kindValue = object.value(u"kind");
    const QJsonValue textValue = object.value(u"text");
    // Types are checked before conversion because toString() turns a non-string into an empty
    // string, which would hide a mistyped text. An empty text is accepted, but the key must be
    // present.
    if (!kindValue.isString() || !textValue.isString())
        return std::nullopt;
    const std::optional<Kind> kind = kindFromRawValue(kindValue.toString());
    const std::optional<QPointF> start = EditJson::readPoint(object.value(u"start"));
    const std::optional<QPointF> end = EditJson::readPoint(object.value(u"end"));
    if (!kind || !start || !end)
        return std::nullopt;
    return ImageAnnotation{*kind, *start, *end, textValue.toString()};
}

std::optional<ImageAnnotation> ImageAnnotation::fromJsonText(QByteArrayView text)
{
    return fromJson(EditJson::parse(text));
}

bool operator==(const ImageAnnotation& a, const ImageAnnotation& b)
{
    // Compares x and y one by one, since QPointF's == would treat nearly equal coordinates as the
    // same.
    return a.kind == b.kind && a.start.x() == b.start.x() && a.start.y() == b.start.y() &&
           a.end.x() == b.end.x() && a.end.y() == b.end.y() && a.text == b.text;
}

} // namespace tessary
