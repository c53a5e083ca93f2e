#pragma once

#include "core/library/search/LibrarySearchResult.h"

#include <QList>
#include <optional>
#include <stop_token>

namespace tessary {

class LibrarySearchQuery;
class SearchTextReading;
class SqliteConnection;
struct LibrarySearchFilter;
struct LibrarySearchRequest;

// The scan over the search view for a query with terms, narrowed by the folded texts: only captures
// whose folding holds every term are read and tested, in scan order, with the same test, filter, offset
// and limit as the full scan, so the answer is the same. None when the reading cannot answer soundly;
// the caller scans in full then.
std::optional<QList<LibrarySearchResult>>
indexedScan(SqliteConnection& connection, const SearchTextReading& reading, const LibrarySearchFilter& filter,
            const LibrarySearchQuery& query, const LibrarySearchRequest& request, std::stop_token stop);

} // namespace tessary
