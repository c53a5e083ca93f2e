#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <vector>

namespace tessary {

class SearchTextFolding;
class SqliteConnection;
class SqliteConnectionPool;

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

// The searched texts of every capture in the search view, folded once (SearchTextFolding) and kept in
// memory in scan order, so that a search for text the full-text index cannot match looks at the
// folded bytes instead of converting and collating six texts of every capture. It only narrows the
// candidates: the search still runs its own test on each. Each capture's date and tag keys are kept
// too, so that ranked pages are put in order and tag-filtered without reading the captures' rows, and
// by rowid its token count in the full-text index (SettledRowTable).
//
// It never touches the library's schema. Once attached, temporary triggers on the writer connection
// report every capture whose row, revisions or full-text row change; settle() refolds those through
// the writer, where no write is half done. A search that starts before a change is settled looks at
// the changed captures directly in its own snapshot, so its answer never depends on when the index was
// last settled.
class SearchTextIndex {
public:
    SearchTextIndex();
    ~SearchTextIndex();
    SearchTextIndex(const SearchTextIndex&) = delete;
    SearchTextIndex& operator=(const SearchTextIndex&) = delete;

    // Makes the pool's writer report changes from now on. Call once per pool, before settle().
    void attach(SqliteConnectionPool& pool);
    // Brings the index up to the committed library: folds every capture when there is no index yet (or
    // the user's locale changed), else only the captures changed since the last settle. A whole fold
    // reads a snapshot on a reader and holds the writer only to fix it; the changes committed while
    // it folds are then refolded through the writer. One settle runs at a time.
    void settle(SqliteConnectionPool& pool);
    // The same, unless another settle is running: that one, or a later one, takes the changes in.
    void settleUnlessSettling(SqliteConnectionPool& pool);
    bool isBuilt() const;
    // There is no index for the current locale yet, or enough unsettled changes that settling first is
    // cheaper than looking at each of them in every search.
    bool needsSettling() const;

    // Captures held, and the bytes they, the codes and the settled rows take.
    qsizetype size() const;
    qint64 memoryBytes() const;

private:
    friend class SearchTextReading;
    struct Row {
        qint64 rowid;
        double createdAt;
        QByteArray data; // the id text, then the six foldings each followed by a 0 byte
        int idLength;
    };
    // What the tag filter and the date order need of a capture.
    struct Facts {
        double createdAt;
        QByteArray tagKeys;
    };
    struct Fetched;
    static bool precedes(const Row& a, const Row& b);
    void settleLocked(SqliteConnectionPool& pool);
    void build(SqliteConnectionPool& pool, const QByteArray& localeName);
    void refold(SqliteConnection& writer);
    void changed(qint64 rowid);
    void trimLocked();
    qsizetype unsettledLocked() const;
    struct SettledRow {
        qint64 rowid;
        qint32 tokens;
        double createdAt;
    };
    static std::shared_ptr<const SettledRowTable>
    withRows(const SettledRowTable* old, std::vector<qint64> replaced, std::vector<SettledRow> rows);

    // Held for a whole settle.
    std::mutex m_settleLock;
    // The folded rows, sorted oldest first (equal dates by id), and each rowid's date and tag keys.
    mutable std::shared_mutex m_rowsLock;
    std::unique_ptr<SearchTextFolding> m_folding;
    std::vector<Row> m_rows;
    QHash<qint64, Facts> m_facts;
    std::shared_ptr<const SettledRowTable> m_settledRows;

    // Changes reported by the writer: the serial of each capture's last change, the serial the rows
    // reflect, and the serials that running searches started from.
    mutable std::mutex m_changesLock;
    QHash<qint64, quint64> m_changes;
    quint64 m_serial = 0;
    quint64 m_settled = 0;
    bool m_built = false;
    mutable std::multiset<quint64> m_readings;
};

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
    // folding does not model.
    bool forEachCandidate(SqliteConnection& connection, const QStringList& terms, bool oldestFirst,
                          const std::function<bool(qint64 rowid)>& visit) const;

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
