#pragma once

#include "core/common/RawValues.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <optional>

class QJsonValue;

namespace tessary {

// One mark of an image edit, in pixels of the upright source image (origin top-left, y downwards).
struct ImageAnnotation {
    enum class Kind { arrow, rectangle, text, redact };
    static constexpr auto kindTexts = rawValues<Kind>({
        {Kind::arrow, u"arrow"},
        {Kind::rectangle, u"rectangle"},
        {Kind::text, u"text"},
        {Kind::redact, u"redact"},
    });
    static constexpr auto allKinds = kindTexts.cases();

    static QString kindRawValue(Kind kind) { return kindTexts.text(kind); }
    // Exact and case-sensitive; anything else is no kind.
    static std::optional<Kind> kindFromRawValue(QStringView rawValue) { return kindTexts.value(rawValue); }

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
