#pragma once

#include "core/library/search/LibrarySearchSort.h"
#include "core/library/search/RankedHit.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <stop_token>
#include <vector>

namespace tessary {

class SearchTextReading;
class SqliteConnection;
struct LibrarySearchFilter;

// The hits from place offset to place wanted (fewer at the end) of the page order of the candidates,
// with the dates of the folded texts in place of the database's: the candidates are put in page order
// in memory (by score, whole groups of equal score at a time, then by date and id), dropping those
// the snapshot's search view does not hold, and only as many as the page needs are checked against
// the filter and the tag keys, a batch at a time: the filter's conditions in SQL, the tag keys
// (foldedTagKey of each tag the request asks for) in memory. Without either no row is read. The hits
// carry no ids. The filter is made with its tags on the row (LibrarySearchFilter::of) and without the
// request's tags. None when the reading cannot give the dates or the tags.
std::optional<std::vector<RankedHit>>
placedRankedPage(SqliteConnection& connection, const SearchTextReading& reading,
                 const LibrarySearchFilter& filter, const QStringList& tagKeys,
                 std::vector<RankedCandidate>& candidates, LibrarySearchSort sort, qint64 offset,
                 qint64 wanted, std::stop_token stop);

} // namespace tessary
