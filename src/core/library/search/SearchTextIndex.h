#pragma once

#include "core/library/search/FoldedTextArena.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QString>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <vector>

namespace tessary {

class FoldedTermFinder;
class SearchTextFolding;
class SearchTextReading;
class SqliteConnection;
class SqliteConnectionPool;
struct SettledRowTable;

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
    // A search shares the folded text among threads only where each gets at least leastBytesPerThread
    // of it: starting a thread takes about as long as searching a few hundred kilobytes, and longer on
    // a busy machine.
    static constexpr qint64 kLeastBytesPerThread = qint64(4) << 20;
    explicit SearchTextIndex(qint64 leastBytesPerThread = kLeastBytesPerThread);
    ~SearchTextIndex();
    SearchTextIndex(const SearchTextIndex&) = delete;
    SearchTextIndex& operator=(const SearchTextIndex&) = delete;

    // Makes the pool's writer report changes from now on. Call once per pool, before settle().
    void attach(SqliteConnectionPool& pool);
    // Brings the index up to the committed library: folds every capture when there is no index yet (or
    // the user's locale changed), else only the captures changed since the last settle. A whole fold
    // reads a snapshot on a reader and holds the writer only to fix it; the changes committed while
    // it folds are then refolded through the writer. One settle runs at a time. A whole fold reads and
    // folds parts of the library on several readers at once, all on the same snapshot. When stop is
    // requested a whole fold is given up and the index stays as it was.
    void settle(SqliteConnectionPool& pool, std::stop_token stop = {});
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
    // The bytes of rows and facts are kept in m_arena, the rows' bytes mostly in scan order, one after the
    // other, so that a search looks at many rows' foldings at once.
    struct Row {
        qint64 rowid;
        double createdAt;
        const char* data; // the id text, then the six foldings each followed by a 0 byte
        qint32 idLength;
        qint32 length;
        QByteArrayView id() const { return QByteArrayView(data, idLength); }
        QByteArrayView folded() const { return QByteArrayView(data + idLength, length - idLength); }
    };
    // What the tag filter and the date order need of a capture; kept in rowid order.
    struct Facts {
        qint64 rowid;
        double createdAt;
        const char* tagKeys;
        qint32 tagKeysLength;
        QByteArrayView keys() const { return QByteArrayView(tagKeys, tagKeysLength); }
    };
    struct Fetched;
    // The facts of a rowid, or none.
    const Facts* factsOf(qint64 rowid) const;
    static bool precedes(const Row& a, const Row& b);
    // Scan order: by date (newest first unless oldestFirst), equal dates by id text as SQLite compares it.
    static bool scanPrecedes(double aCreated, QByteArrayView aID, double bCreated, QByteArrayView bID,
                             bool oldestFirst);
    // The rowids as a JSON array, for json_each.
    static QString rowidList(const QList<qint64>& rowids);
    // SQL of a capture's tag keys as the tag filter makes them (of its row `d` of screenshots), each as its
    // length in bytes, a colon and its text.
    static const QString& tagKeysSql();
    // Threads that fold or search at once: the processors this process may use, leaving a reader of the
    // pool to the rest of the program.
    static int workingThreads();
    // Appends the places, among m_rows[first, last) (of `bytes` bytes), of the rows whose folding holds
    // every term, in ascending order. A large range is split among threads. The caller holds m_rowsLock.
    void findRows(size_t first, size_t last, qint64 bytes, std::span<const FoldedTermFinder> terms,
                  std::vector<size_t>& found) const;
    // The same in the given rows, place `offset` being the first of them: the first term is searched
    // through runs of rows whose bytes follow each other, the others only in the rows it is found in.
    static void findInRows(std::span<const Row> rows, size_t offset, std::span<const FoldedTermFinder> terms,
                           std::vector<size_t>& found);
    void settleLocked(SqliteConnectionPool& pool, std::stop_token stop);
    // False when stop was requested and nothing changed.
    bool build(SqliteConnectionPool& pool, const QByteArray& localeName, std::stop_token stop);
    // Copies the bytes still used into a new arena once most of the old one is unused.
    void compactLocked();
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

    const qint64 m_leastBytesPerThread;
    // Held for a whole settle.
    std::mutex m_settleLock;
    // The folded rows, sorted oldest first (equal dates by id), and each rowid's date and tag keys.
    mutable std::shared_mutex m_rowsLock;
    std::unique_ptr<SearchTextFolding> m_folding;
    std::vector<Row> m_rows;
    std::vector<Facts> m_facts;
    FoldedTextArena m_arena;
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

} // namespace tessary
