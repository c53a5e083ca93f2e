/*
 * Looks up the sentence shown for a video edit error code in a table built at compile time.
 */
#include "core/editing/VideoEditError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString VideoEditError::messageFor(Code code)
{
    // The 0.05 seconds and 2 × 2 pixels are written out in these texts, so they must change
    // together with VideoEditRecipe::kMinimumLength and the limits in validatedCrop.
    static constexpr auto messages = rawValues<VideoEditErrorCode>({
        {VideoEditErrorCode::invalidTimeRange,
         u"Choose start and end times within the video, at least 0.05 seconds apart."},
        {VideoEditErrorCode::emptyVideo, u"Keep at least 0.05 seconds of video after cutting."},
        {VideoEditErrorCode::invalidCrop, u"Choose a crop inside the video that is at least 2 × 2 pixels."},
        {VideoEditErrorCode::staleRevision,
         u"This video changed or was moved to Trash. Reopen it before editing."},
        {VideoEditErrorCode::exportFailed,
         u"The edited video could not be exported. Your original has been kept."},
    });
    return messages.text(code);
}

} // namespace tessary
