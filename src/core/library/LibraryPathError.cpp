#include "core/library/LibraryPathError.h"

#include "core/common/RawValues.h"

namespace tessary {

namespace {

// The same words a refused path has always shown, whether met in a backup or in the library itself.
constexpr auto messages = rawValues<LibraryPathErrorCode>({
    {LibraryPathErrorCode::unsafePath,
     u"The backup is incomplete, modified, or contains an unsafe path. No library was replaced."},
});

} // namespace

QString LibraryPathError::messageFor(Code code)
{
    return messages.text(code);
}

} // namespace tessary
