/*
 * Reads a movie's length and upright size, and decodes single pictures from it, through a
 * MovieEditor. Both entry points describe the movie first and share the same size calculation.
 * Each MovieEditFailure caught here leaves as a VideoEditError, so callers have one error type to
 * handle.
 */
#include "app/editor/VideoStillFrame.h"

#include "core/editing/VideoEditError.h"
#include "core/editing/VideoEditor.h"

#include <QRectF>

#include <cmath>

namespace tessary::VideoStillFrame {

namespace {

VideoEditError stillFrameFailed()
{
    return VideoEditError(VideoEditError::Code::exportFailed);
}

MovieSource describedMovie(const QString& path, const MovieEditor& editor)
{
    try {
        return editor.inspect(path);
    } catch (const MovieEditFailure&) {
        throw stillFrameFailed();
    }
}

QSizeF uprightFrame(const MovieSource::Video& video)
{
    // The bounding box of the transformed frame, so a quarter turn swaps the sides: 1920 × 1080
    // becomes 1080 × 1920, wherever the transform moves the origin.
    return video.transform.mapRect(QRectF(QPointF(0, 0), video.naturalSize)).size();
}

} // namespace

VideoEditorSource inspect(const QString& path, const MovieEditor& editor)
{
    const MovieSource source = describedMovie(path, editor);
    VideoEditorSource result{.duration = source.duration, .uprightSize = std::nullopt};
    if (source.video)
        result.uprightSize = uprightFrame(*source.video);
    return result;
}

QImage at(const QString& path, double seconds, const MovieEditor& editor)
{
    const MovieSource source = describedMovie(path, editor);
    if (!source.video)
        throw stillFrameFailed();
    const QSizeF size = uprightFrame(*source.video);
    // One frame's worth of the source from that time, the whole upright picture.
    MovieEditPlan plan;
    plan.transform = source.video->transform;
    // The crop is in upright pixels, after the transform, and needs whole numbers, hence the
    // rounding.
    plan.crop = QRect(0, 0, int(std::lround(size.width())), int(std::lround(size.height())));
    plan.frameDuration = VideoEditor::ticks(1.0 / 30);
    plan.length = plan.frameDuration;
    // A negative time reads from the start of the movie; the segment fills the whole plan, which
    // is one frame of 1/30 second.
    plan.video.append(
        {.sourceStart = VideoEditor::ticks(std::max(seconds, 0.0)), .length = plan.length, .at = 0});
    std::optional<PlannedFrame> frame;
    try {
        frame = editor.openPlan(path, plan)->nextFrame();
    } catch (const MovieEditFailure&) {
        throw stillFrameFailed();
    }
    // A plan that opens but yields no frame, for instance past the end, counts as a failure too.
    if (!frame || frame->image.isNull())
        throw stillFrameFailed();
    QImage image = std::move(frame->image);
    // Only shrinks: 3840 × 2160 becomes 1920 × 1080, while a smaller picture keeps its size.
    if (image.width() > kLimit || image.height() > kLimit)
        image = image.scaled(kLimit, kLimit, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

} // namespace tessary::VideoStillFrame
