#include "core/recording/ValidatedMovie.h"

#include "core/image/ImageCodec.h"
#include "core/recording/RecordingStorageError.h"
#include "platform/MovieReader.h"

#include <cmath>
#include <limits>

namespace tessary {
namespace {

// A displayed edge truncated towards zero; nullopt for one that is not a usable whole number.
std::optional<qint64> displayedEdge(double value)
{
    const double edge = std::trunc(std::abs(value));
    if (!std::isfinite(edge) || edge < 1 || edge >= double(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(edge);
}

} // namespace

ValidatedMovie validateMovie(const QString& path, const MovieReader& reader)
{
    const QSize limit(ValidatedMovie::kPosterLimit, ValidatedMovie::kPosterLimit);
    const MovieSummary summary = reader.read(path, limit);
    const auto invalid = [] { return RecordingStorageError(RecordingStorageError::Code::invalidMovie); };
    if (!(std::isfinite(summary.duration) && summary.duration > 0) || !summary.playable || !summary.video)
        throw invalid();

    const QSizeF natural = summary.video->naturalSize;
    const QTransform& t = summary.video->transform;
    const std::optional<qint64> width = displayedEdge(t.m11() * natural.width() + t.m21() * natural.height());
    const std::optional<qint64> height =
        displayedEdge(t.m12() * natural.width() + t.m22() * natural.height());
    // Held to the caps of outside images: a movie's header is as easily made up as theirs.
    if (!width || !height || *width > ImageCodec::maximumEdge || *height > ImageCodec::maximumEdge ||
        *width * *height > ImageCodec::maximumPixelCount)
        throw invalid();
    // A playable movie whose first frame could not be turned into a picture has no poster to show.
    if (summary.firstFrame.isNull())
        throw invalid();

    QByteArray poster = ImageCodec::encodePNG(summary.firstFrame);
    return ValidatedMovie{
        .duration = summary.duration,
        .width = *width,
        .height = *height,
        .audioTracks = summary.audioTracks,
        .poster = std::move(poster),
    };
}

} // namespace tessary
