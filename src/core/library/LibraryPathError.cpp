#include "core/library/LibraryPathError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString LibraryPathError::messageFor(Code code)
{
    // The same words a refused path has always shown, whether met in a backup or in the library itself.
    static constexpr auto messages = rawValues<LibraryPathErrorCode>({
        {LibraryPathErrorCode::unsafePath,
         u"The backup is incomplete, modified, or contains an unsafe path. No library was replaced."},
    });
    return messages.text(code);
}

} // namespace tessary
