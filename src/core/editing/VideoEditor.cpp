/*
 * Converts a recipe in seconds into a plan in whole ticks and hands it to a MovieEditor for
 * playing or exporting. Both uses start from makeComposition, which inspects the source and calls
 * plan, so a preview and an export of the same recipe follow the same spans and crop.
 * MovieEditFailure is turned into VideoEditError on the way out.
 */
#include "core/editing/VideoEditor.h"

#include "core/editing/VideoEditError.h"
#include "core/editing/VideoEditRecipe.h"
#include "platform/common/Error.h"

#include <algorithm>
#include <cmath>

namespace tessary::VideoEditor {

namespace {

constexpr double kSlowestFrameRate = 30;
constexpr double kFastestFrameRate = 120;

qint64 frameDuration(double nominalFrameRate)
{
    double rate = nominalFrameRate;
    // Zero, unknown or slow rates render at the slowest rate, very fast ones at the fastest.
    if (!(rate >= kSlowestFrameRate))
        rate = kSlowestFrameRate;
    // At 60000 ticks a second, 30 frames give 2000 ticks each, 60 give 1000, and anything from 120
    // up gives 500. A rate of 24 has already been raised to 30.
    rate = std::min(rate, kFastestFrameRate);
    return ticks(1 / rate);
}

} // namespace

qint64 ticks(double seconds)
{
    return std::llround(seconds * double(kMovieTimescale));
}

MovieEditPlan plan(const MovieSource& source, const VideoEditRecipe& recipe)
{
    // Comes before the test for a video track, so an invalid trim is reported as such even for a
    // source without video.
    const QList<VideoTimeSpan> kept = recipe.keptSegments(source.duration);
    if (!source.video)
        throw VideoEditError(VideoEditError::Code::exportFailed);
    const MovieSource::Video& video = *source.video;

    MovieEditPlan result;
    result.transform = video.transform;
    // Only the size of the mapped rectangle is used, since a rotation can move its origin: 1920 ×
    // 1080 turned by 90 degrees gives a 1080 × 1920 frame for the crop.
    const QRectF upright = video.transform.mapRect(QRectF(QPointF(0, 0), video.naturalSize));
    result.crop = recipe.validatedCrop(upright.size());

    struct Span {
        qint64 start;
        qint64 length;
    };
    // Rounded once and shared by video and audio, so both are cut at the same ticks and cannot
    // drift apart over many spans.
    QList<Span> spans;
    for (const VideoTimeSpan& span : kept) {
        spans.append({ticks(span.start), ticks(span.end - span.start)});
        result.video.append(
            {.sourceStart = spans.last().start, .length = spans.last().length, .at = result.length});
        result.length += spans.last().length;
    }

    // Each track is intersected with the kept spans, and cursor is where the current span begins
    // in the edited movie. With spans 0–2 s and 5–10 s and a segment from 1 s to 11 s, the first
    // piece takes 60000 ticks from 60000 and lands at 60000; the second takes 300000 from 300000
    // and lands at 120000. Adding from - span.start keeps a late start of the sound in step with
    // the picture.
    for (const MovieSource::AudioTrack& track : source.audio) {
        QList<MovieEditPlan::Placement> placed;
        qint64 cursor = 0;
        for (const Span& span : std::as_const(spans)) {
            for (const MovieSource::Range& segment : track.segments) {
                const qint64 from = std::max(span.start, segment.start);
                const qint64 to = std::min(span.start + span.length, segment.start + segment.length);
                if (to > from)
                    placed.append(
                        {.sourceStart = from, .length = to - from, .at = cursor + (from - span.start)});
            }
            cursor += span.length;
        }
        result.audio.append(placed);
    }
    result.frameDuration = frameDuration(video.nominalFrameRate);
    return result;
}

VideoEditComposition makeComposition(const QString& source, const VideoEditRecipe& recipe,
                                     const MovieEditor& editor)
{
    // Only the inspection is inside the try; the recipe's own errors from plan pass through
    // unchanged.
    MovieSource described;
    try {
        described = editor.inspect(source);
    } catch (const MovieEditFailure&) {
        throw VideoEditError(VideoEditError::Code::exportFailed);
    }
    return VideoEditComposition{source, plan(described, recipe)};
}

std::unique_ptr<PlannedMovieReader> playerItem(const VideoEditComposition& composition,
                                               const MovieEditor& editor)
{
    try {
        return editor.openPlan(composition.source, composition.plan);
    } catch (const MovieEditFailure&) {
        throw VideoEditError(VideoEditError::Code::exportFailed);
    }
}

void exportMovie(const QString& source, const VideoEditRecipe& recipe, const QString& destination,
                 std::stop_token stop, const MovieEditor& editor)
{
    const VideoEditComposition composition = makeComposition(source, recipe, editor);
    // Inspecting can take a while, so a stop requested meanwhile ends the work before anything is
    // written.
    throwIfStopped(stop);
    try {
        editor.exportMovie(source, composition.plan, destination, stop);
    } catch (const MovieEditFailure&) {
        // A stopped export may surface as a failure, so the stop is tested first and reported as a
        // cancellation.
        throwIfStopped(stop);
        throw VideoEditError(VideoEditError::Code::exportFailed);
    }
    // A stop that arrives as the export finishes still counts, even though the destination has
    // been written.
    throwIfStopped(stop);
}

} // namespace tessary::VideoEditor
