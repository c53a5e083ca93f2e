#pragma once

#include "core/library/search/LibrarySearchResult.h"

#include <QList>
#include <stop_token>

namespace tessary {

struct LibrarySearchRequest;
class SearchTextReading;
class SqliteConnection;
class SqliteStatement;

// Answers one page of a library search on a reader connection, inside the caller's read transaction.
// The request runs normalized (a limit below 1 as 1, an offset below 0 as 0).
// Text the full-text index can match is ranked there; the trash, blank queries and text found only
// inside longer words are answered by scanning the filtered items newest first (oldest first for that
// sort). Given a reading of the folded texts, a scan for terms looks only at the items whose folded
// text holds them, with the same answer. Throws CancelledError once a stop is requested (a
// statement running at that moment is interrupted), or the database's error.
QList<LibrarySearchResult> runLibrarySearch(const LibrarySearchRequest& request, SqliteConnection& connection,
                                            std::stop_token stop = {},
                                            const SearchTextReading* reading = nullptr);

// One row of the ranked query: ids, the tessary_matched() bits of the columns that hold a match, and
// the excerpt.
LibrarySearchResult decodeSearchResultRow(const SqliteStatement& row);

} // namespace tessary
