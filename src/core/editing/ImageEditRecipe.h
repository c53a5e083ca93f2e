#pragma once

#include "core/editing/ImageAnnotation.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QRectF>
#include <optional>

class QJsonValue;

namespace tessary {

// A whole image edit: marks drawn in list order, then an optional crop of the annotated image.
struct ImageEditRecipe {
    QList<ImageAnnotation> annotations;
    // Absent keeps the whole image.
    std::optional<QRectF> crop;

    // Compact JSON object with "annotations" (always) and "crop" (only when present), in that order.
    QByteArray toJsonText() const;
    static std::optional<ImageEditRecipe> fromJson(const QJsonValue& value);
    static std::optional<ImageEditRecipe> fromJsonText(QByteArrayView text);

    // Crops compare exactly, like the annotations' coordinates.
    friend bool operator==(const ImageEditRecipe& a, const ImageEditRecipe& b);
};

} // namespace tessary
