/*
 * Clamps a copy of the request, leaving the caller's own untouched; an absent limit stays absent,
 * so unbounded remains unbounded.
 */
#include "core/library/search/LibrarySearchRequest.h"

#include <algorithm>

namespace tessary {

LibrarySearchRequest LibrarySearchRequest::normalized() const
{
    LibrarySearchRequest request = *this;
    if (request.limit)
        request.limit = std::max<qint64>(*request.limit, 1);
    request.offset = std::max<qint64>(request.offset, 0);
    return request;
}

} // namespace tessary
