/*
 * Holds the sentence for each image edit error code in a compile-time table; a code added to the
 * enum needs its row here.
 */
#include "core/editing/ImageEditError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString ImageEditError::messageFor(Code code)
{
    static constexpr auto messages = rawValues<ImageEditErrorCode>({
        {ImageEditErrorCode::invalidGeometry, u"Choose an edit or crop within the image."},
        {ImageEditErrorCode::staleRevision,
         u"This image changed or was moved to Trash. Reopen it before editing."},
    });
    return messages.text(code);
}

} // namespace tessary
