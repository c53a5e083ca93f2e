/*
 * Turns a recipe into the time spans and pixel rectangle to render, and converts it to and from
 * JSON. Reading checks the form of the data only; whether the values fit a movie is decided by
 * keptSegments and validatedCrop, which need its duration and frame size and throw when they do
 * not fit. Neither changes the recipe, so both can be called again for another movie.
 */
#include "core/editing/VideoEditRecipe.h"

#include "core/editing/EditJson.h"
#include "core/editing/OrderedJsonObject.h"
#include "core/editing/VideoEditError.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <algorithm>
#include <cmath>

namespace tessary {

namespace {

bool finite(double a, double b)
{
    return std::isfinite(a) && std::isfinite(b);
}

} // namespace

QList<VideoTimeSpan> VideoEditRecipe::sortCuts(QList<VideoTimeSpan> cuts)
{
    std::stable_sort(cuts.begin(), cuts.end(),
                     [](const VideoTimeSpan& a, const VideoTimeSpan& b) { return a.start < b.start; });
    return cuts;
}

// Walks the sorted cuts with a cursor at the end of what has been handled so far, and keeps the
// gap in front of each cut. With a trim of 0 to 10 and cuts 3–5 and 2–4, the order becomes 2–4,
// 3–5: the first keeps 0–2 and moves the cursor to 4, the second starts before the cursor and only
// moves it to 5, and the rest, 5–10, is added after the loop.
QList<VideoTimeSpan> VideoEditRecipe::keptSegments(double duration) const
{
    using Code = VideoEditError::Code;
    const double limit = duration + kDurationTolerance;
    // Finiteness is tested separately because every comparison with NaN is false, so a NaN start
    // would pass the range tests.
    if (!std::isfinite(duration) || !finite(start, end) || start < 0 || end > limit ||
        end - start < kMinimumLength)
        throw VideoEditError(Code::invalidTimeRange);

    QList<VideoTimeSpan> kept;
    double cursor = start;
    for (const VideoTimeSpan& cut : sortCuts(cuts)) {
        // Every cut must make sense for the movie, also one that misses the trimmed range.
        if (!finite(cut.start, cut.end) || cut.start < 0 || cut.end > limit || !(cut.start < cut.end))
            throw VideoEditError(Code::invalidTimeRange);
        const double a = std::max(cut.start, start);
        const double b = std::min(cut.end, end);
        // The cut lies outside the trim or only touches its edge, so it removes nothing.
        if (b <= a)
            continue;
        if (a > cursor)
            kept.append({cursor, a});
        // A cut inside an earlier one must not pull the cursor back: after 2–8, the cut 3–4 leaves
        // it at 8.
        cursor = std::max(cursor, b);
    }
    if (end > cursor)
        kept.append({cursor, end});

    double total = 0;
    for (const VideoTimeSpan& span : std::as_const(kept))
        total += span.length();
    // Only the sum counts, so a single kept span may be shorter than kMinimumLength.
    if (kept.isEmpty() || total < kMinimumLength)
        throw VideoEditError(Code::emptyVideo);
    return kept;
}

QRect VideoEditRecipe::validatedCrop(QSizeF frame) const
{
    // Normalizing turns a rectangle with negative width or height into the same area with positive
    // ones, so the tests below see real left and right edges.
    const QRectF chosen = crop.value_or(QRectF(QPointF(0, 0), frame)).normalized();
    const QRectF bounds(QPointF(0, 0), frame);
    const auto invalid = [] { return VideoEditError(VideoEditError::Code::invalidCrop); };
    if (!finite(chosen.x(), chosen.y()) || !finite(chosen.width(), chosen.height()) || chosen.width() < 2 ||
        chosen.height() < 2)
        throw invalid();
    // Edges may touch the frame's.
    if (chosen.left() < bounds.left() || chosen.top() < bounds.top() || chosen.right() > bounds.right() ||
        chosen.bottom() > bounds.bottom())
        throw invalid();

    // The left and top edges round inwards and the size rounds down to an even number, so the
    // result never leaves the chosen area. From 10.5 to 20.2, x becomes 11 and the width 2 *
    // floor(9.2 / 2) = 8. A crop of exactly 2 pixels starting at 0.5 has only 1.5 left after
    // rounding and is refused by the second size test.
    const double x = std::ceil(chosen.left());
    const double y = std::ceil(chosen.top());
    const double width = 2 * std::floor((chosen.right() - x) / 2);
    const double height = 2 * std::floor((chosen.bottom() - y) / 2);
    if (width < 2 || height < 2)
        throw invalid();
    return QRect(int(x), int(y), int(width), int(height));
}

QByteArray VideoEditRecipe::toJsonText() const
{
    QByteArray cutsText = "[";
    for (qsizetype i = 0; i < cuts.size(); ++i) {
        if (i > 0)
            cutsText += ',';
        cutsText += cuts[i].toJsonText();
    }
    cutsText += ']';
    OrderedJsonObject object;
    object.insert(u"start", start).insert(u"end", end).insertEncoded(u"cuts", cutsText);
    if (crop)
        object.insert(u"crop", EditJson::rect(*crop));
    return object.text();
}

std::optional<VideoEditRecipe> VideoEditRecipe::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue start = object.value(u"start");
    const QJsonValue end = object.value(u"end");
    const QJsonValue cuts = object.value(u"cuts");
    if (!start.isDouble() || !end.isDouble() || !cuts.isArray())
        return std::nullopt;
    VideoEditRecipe recipe{.start = start.toDouble(), .end = end.toDouble(), .cuts = {}, .crop = {}};
    for (const QJsonValue& entry : cuts.toArray()) {
        const std::optional<VideoTimeSpan> cut = VideoTimeSpan::fromJson(entry);
        if (!cut)
            return std::nullopt;
        recipe.cuts.append(*cut);
    }
    const QJsonValue crop = object.value(u"crop");
    // A missing or null crop means the whole frame, but one that is present and unreadable rejects
    // the recipe instead of silently dropping the crop.
    if (!crop.isUndefined() && !crop.isNull()) {
        recipe.crop = EditJson::readRect(crop);
        if (!recipe.crop)
            return std::nullopt;
    }
    return recipe;
}

std::optional<VideoEditRecipe> VideoEditRecipe::fromJsonText(QByteArrayView text)
{
    return fromJson(EditJson::parse(text));
}

bool operator==(const VideoEditRecipe& a, const VideoEditRecipe& b)
{
    // Compared number by number because QRectF's own == is approximate and would hide a very small
    // change to the crop.
    const auto sameCrop = [](const QRectF& x, const QRectF& y) {
        return x.x() == y.x() && x.y() == y.y() && x.width() == y.width() && x.height() == y.height();
    };
    return a.start == b.start && a.end == b.end && a.cuts == b.cuts &&
           a.crop.has_value() == b.crop.has_value() && (!a.crop || sameCrop(*a.crop, *b.crop));
}

} // namespace tessary
