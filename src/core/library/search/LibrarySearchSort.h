#pragma once

#include "core/common/RawValues.h"

namespace tessary {

struct LibrarySearchSortCases {
    enum Value { newest, oldest, relevance };
    // In menu order.
    static constexpr auto texts = rawValues<Value>({
        {newest, u"Newest first"},
        {oldest, u"Oldest first"},
        {relevance, u"Most relevant"},
    });
};

// The order of library search hits. Its raw value is the label the search bar shows.
using LibrarySearchSort = RawValueEnum<LibrarySearchSortCases>;

} // namespace tessary
