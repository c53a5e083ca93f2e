#pragma once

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

// The matches that can be on the first `wanted` places of a date order, with some more: every hit of
// the snapshot's search view that passes the filter and holds the tag keys, found by going through
// the index's matches in rowid order (down from the highest for newest first) until no match left can
// come before the page's last place. The settled rows tell the newest (oldest) date of the rows not
// yet reached, and captures mostly come in date order, so a page of any term costs about a page of
// matches. Captures changed since the settled rows were made are looked up in the snapshot. None when
// there are no settled rows, when the index holds a row they do not, or when the dates do not follow
// the rowids closely enough for the scan to end soon.
std::optional<std::vector<qint64>> scanRankedByRowid(SqliteConnection& connection, const QString& match,
                                                     const LibrarySearchFilter& filter,
                                                     const QStringList& tagKeys,
                                                     const SearchTextReading& reading, bool oldestFirst,
                                                     qint64 wanted, std::stop_token stop);

// The first `wanted` hits in date order, found by walking the captures of the snapshot in that order
// (from the folded texts' date order) and asking the index which of each step's captures match. Its
// cost follows the page and the term's share of captures, not the number of matches. The hits come
// in page order. The filter (of the search view, without the request's tags) is checked in SQL when it
// has any condition, the tag keys in memory; every capture walked is in the search view, so without
// either the hits carry only their rowids. None when the reading cannot give the order or the tags,
// or the term is rare enough that the walk would cost more.
std::optional<std::vector<RankedHit>> walkRankedByDate(SqliteConnection& connection, const QString& match,
                                                       const LibrarySearchFilter& filter,
                                                       const QStringList& tagKeys,
                                                       const SearchTextReading& reading, bool oldestFirst,
                                                       qint64 wanted, std::stop_token stop);

} // namespace tessary
