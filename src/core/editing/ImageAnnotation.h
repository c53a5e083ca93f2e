#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <array>
#include <optional>

class QJsonValue;

namespace tessary {

// One mark of an image edit, in pixels of the upright source image (origin top-left, y downwards).
struct ImageAnnotation {
    enum class Kind { arrow, rectangle, text, redact };
    static constexpr std::array<Kind, 4> allKinds{Kind::arrow, Kind::rectangle, Kind::text, Kind::redact};

    static QString kindRawValue(Kind kind);
    // Exact and case-sensitive; anything else is no kind.
    static std::optional<Kind> kindFromRawValue(QStringView rawValue);

    Kind kind = Kind::arrow;
    // Where the drag began; the top-left corner of a text mark.
    QPointF start;
    // Where the drag ended; a text mark ignores it.
    QPointF end;
    // Carried by every kind, drawn only by text marks.
    QString text;

    // The rectangle spanned by the two points, with non-negative size.
    QRectF rect() const;

    // Compact JSON object with the keys "kind", "start", "end", "text" in that order.
    QByteArray toJsonText() const;
    static std::optional<ImageAnnotation> fromJson(const QJsonValue& value);
    static std::optional<ImageAnnotation> fromJsonText(QByteArrayView text);

    // Coordinates compare exactly (QPointF's own comparison is fuzzy), so a NaN never compares equal.
    friend bool operator==(const ImageAnnotation& a, const ImageAnnotation& b);
};

} // namespace tessary
