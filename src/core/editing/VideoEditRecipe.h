#pragma once

#include "core/editing/VideoTimeSpan.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <optional>

class QJsonValue;

namespace tessary {

// A whole video edit: the trimmed range, spans cut from it and an optional crop of the upright frame
// (pixels, origin top-left). The movie it applies to is never changed.
struct VideoEditRecipe {
    double start = 0;
    double end = 0;
    // Any order; may overlap and may lie partly or wholly outside start..end.
    QList<VideoTimeSpan> cuts;
    // Absent keeps the whole frame. Kept as the editor set it (a typed crop may be fractional);
    // validatedCrop rounds it each time it is used.
    std::optional<QRectF> crop;

    // The spans that remain, in time order, for a movie of that many seconds. Throws VideoEditError
    // invalidTimeRange for a trim or a cut outside the movie or shorter than allowed, emptyVideo when
    // less than kMinimumLength is kept.
    QList<VideoTimeSpan> keptSegments(double duration) const;
    // The whole-pixel, even-sized crop to render for an upright frame of that size. Throws
    // VideoEditError invalidCrop for one outside the frame or below 2 × 2 pixels.
    QRect validatedCrop(QSizeF frame) const;
    // By start, ascending; equal starts keep their order.
    static QList<VideoTimeSpan> sortCuts(QList<VideoTimeSpan> cuts);

    // {"start","end","cuts","crop"} in that order; "crop" only when present, optional when read.
    QByteArray toJsonText() const;
    static std::optional<VideoEditRecipe> fromJson(const QJsonValue& value);
    static std::optional<VideoEditRecipe> fromJsonText(QByteArrayView text);

    friend bool operator==(const VideoEditRecipe& a, const VideoEditRecipe& b);

    static constexpr double kMinimumLength = 0.05;
    // How far a trimmed end or a cut may reach past the reported duration.
    static constexpr double kDurationTolerance = 0.001;
};

} // namespace tessary
