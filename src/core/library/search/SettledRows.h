#pragma once

#include <QSet>
#include <QtGlobal>
#include <memory>
#include <optional>
#include <vector>

namespace tessary {

// Each settled capture of the search view by rowid: the full-text index's count of tokens in its row
// (of every column, as the index's size records hold them; -1 without a record) and its date, with the
// newest date up to each place and the oldest from each place on, so that a walk in rowid order knows
// the dates it has yet to meet. Never changed once made, so a search reads it without a lock.
struct SettledRowTable {
    std::vector<qint64> rowids; // ascending
    std::vector<qint32> tokenCounts;
    std::vector<double> createdAt;
    std::vector<double> newestUpTo; // the newest date of rowids[0] to rowids[i]
    std::vector<double> oldestFrom; // the oldest date of rowids[i] to the last
};

// The settled rows as one search may use them: a capture its snapshot changed since they were settled
// is not theirs to tell.
class SettledRows {
public:
    SettledRows(std::shared_ptr<const SettledRowTable> table, QSet<qint64> changed);

    const SettledRowTable& table() const { return *m_table; }
    const QSet<qint64>& changed() const { return m_changed; }

    // The place of a capture in the table; none for a capture changed since, or one it does not hold.
    // Lookups in rising rowid order are cheapest: `hint` (0 at first) keeps the place of the last one.
    std::optional<size_t> placeOf(qint64 rowid, size_t& hint) const;
    // The full-text index's count of the capture's tokens; none where placeOf has none, or the index
    // holds no record.
    std::optional<qint32> countOf(qint64 rowid, size_t& hint) const;

private:
    std::shared_ptr<const SettledRowTable> m_table;
    QSet<qint64> m_changed;
};

} // namespace tessary
