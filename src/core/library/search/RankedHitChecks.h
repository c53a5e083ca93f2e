#pragma once

#include "core/library/search/LibrarySearchSort.h"
#include "core/library/search/RankedHit.h"

#include <QString>
#include <stop_token>
#include <vector>

namespace tessary {

class SqliteConnection;
struct LibrarySearchFilter;

// The rowids as a JSON array, for json_each.
QString rankedRowidList(auto first, auto last, auto rowidOf)
{
    QString list = QStringLiteral("[");
    for (auto it = first; it != last; ++it) {
        if (it != first)
            list += QLatin1Char(',');
        list += QString::number(rowidOf(*it));
    }
    return list + QLatin1Char(']');
}

// The candidates that are in the search view and pass the filter, as hits, in candidate order; one
// statement for the lot.
std::vector<RankedHit> checkRankedCandidates(SqliteConnection& connection, const LibrarySearchFilter& filter,
                                             const std::vector<RankedCandidate>& candidates);

// The hits of the best-scoring candidates, whole groups of equal score at a time, until the page is
// full. Only as much of the candidates is put in order as the page reaches.
std::vector<RankedHit> rankedHitsByScore(SqliteConnection& connection, const LibrarySearchFilter& filter,
                                         std::vector<RankedCandidate>& candidates, qint64 wanted,
                                         std::stop_token stop);

// The hits of the candidates in date order, as many as the page needs. Walking the captures newest
// (or oldest) first finds a page of a common term after a few hundred steps, but a rare term's page
// only at the end of the library: the expected work decides between walking and checking them all.
std::vector<RankedHit> rankedHitsByDate(SqliteConnection& connection, const LibrarySearchFilter& filter,
                                        std::vector<RankedCandidate>& candidates, qint64 wanted,
                                        LibrarySearchSort sort, std::stop_token stop);

} // namespace tessary
