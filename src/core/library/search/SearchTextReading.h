#pragma once

#include "core/library/search/SettledRows.h"

#include <QStringList>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tessary {

class SearchTextIndex;
class SqliteConnection;

// One search's use of the index. Made before the search's read transaction runs its first statement,
// so that every change the index has settled by then is in the search's snapshot.
class SearchTextReading {
public:
    explicit SearchTextReading(const SearchTextIndex& index);
    ~SearchTextReading();
    SearchTextReading(const SearchTextReading&) = delete;
    SearchTextReading& operator=(const SearchTextReading&) = delete;

    // Calls visit with the rowid of each capture of the snapshot's search view, in scan order (by date,
    // newest first unless oldestFirst, equal dates by id), that may contain every term, until visit
    // answers false. Captures changed since the reading was made are visited whatever their text. With
    // no terms every capture is visited. Answers false, visiting nothing, when the index cannot answer
    // soundly: it is not built for the user's current locale, or that locale's collation is one the
    // folding does not model. Throws CancelledError once stop is requested.
    bool forEachCandidate(SqliteConnection& connection, const QStringList& terms, bool oldestFirst,
                          std::stop_token stop, const std::function<bool(qint64 rowid)>& visit) const;

    // The date of each of the given captures as the snapshot's search view shows it, none for a capture
    // the view does not hold. The dates need no folding, so any built index answers; none as a whole
    // when it is not built yet.
    std::optional<std::vector<std::optional<double>>> datesOf(SqliteConnection& connection,
                                                              std::span<const qint64> rowids) const;

    // For each of the given captures of the snapshot's search view, whether its tags hold every one of
    // the given tag keys (foldedTagKey), as the tag filter compares them; none as a whole when the index
    // is not built.
    std::optional<std::vector<bool>> holdTagKeys(SqliteConnection& connection, std::span<const qint64> rowids,
                                                 const QStringList& keys) const;

    // The settled rows, with the captures the snapshot changed since; none when the index is not built.
    std::optional<SettledRows> settledRows(SqliteConnection& connection) const;

private:
    // Fixes the snapshot, then lists the captures changed since the reading was made; false when the
    // index is not built.
    bool changedSinceReading(SqliteConnection& connection, QList<qint64>& changed) const;

    const SearchTextIndex& m_index;
    quint64 m_settled;
};

} // namespace tessary
