#include "core/library/search/SearchTextIndex.h"

#include "core/library/search/SearchCollator.h"
#include "core/library/search/SearchTextFolding.h"
#include "core/library/search/SettledRows.h"
#include "platform/posix/FreeMemory.h"
#include "platform/sqlite/Fts5Row.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QByteArrayView>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <thread>

namespace tessary {
namespace {

const QString kChangedFunction = QStringLiteral("tessary_search_text_changed");

// Every change to a capture's row or to one of its revisions can change what the search view shows
// for it. Temporary triggers live only on this connection and never in the library file.
const QString kTriggers = QStringLiteral(
    "CREATE TEMP TRIGGER IF NOT EXISTS search_text_screenshot_insert AFTER INSERT ON main.screenshots "
    "BEGIN SELECT tessary_search_text_changed(new.rowid); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS search_text_screenshot_update AFTER UPDATE ON main.screenshots "
    "BEGIN SELECT tessary_search_text_changed(old.rowid); SELECT tessary_search_text_changed(new.rowid); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS search_text_screenshot_delete AFTER DELETE ON main.screenshots "
    "BEGIN SELECT tessary_search_text_changed(old.rowid); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS search_text_revision_insert AFTER INSERT ON main.revisions "
    "BEGIN SELECT tessary_search_text_changed(rowid) FROM main.screenshots WHERE id = new.screenshotID; END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS search_text_revision_update AFTER UPDATE ON main.revisions "
    "BEGIN SELECT tessary_search_text_changed(rowid) FROM main.screenshots "
    "WHERE id IN (old.screenshotID, new.screenshotID); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS search_text_revision_delete AFTER DELETE ON main.revisions "
    "BEGIN SELECT tessary_search_text_changed(rowid) FROM main.screenshots WHERE id = old.screenshotID; "
    "END;"
    // The full-text index's size records change with its rows, also when the index is rebuilt.
    "CREATE TEMP TRIGGER IF NOT EXISTS search_text_size_insert AFTER INSERT ON main.screenshot_fts_docsize "
    "BEGIN SELECT tessary_search_text_changed(new.id); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS search_text_size_update AFTER UPDATE ON main.screenshot_fts_docsize "
    "BEGIN SELECT tessary_search_text_changed(old.id); SELECT tessary_search_text_changed(new.id); END;"
    "CREATE TEMP TRIGGER IF NOT EXISTS search_text_size_delete AFTER DELETE ON main.screenshot_fts_docsize "
    "BEGIN SELECT tessary_search_text_changed(old.id); END;");

// The tag keys of the tags array `tags` as the tag filter makes them, each as its length in bytes, a
// colon and its text.
QString tagKeysOf(const QString& tags)
{
    return QStringLiteral("(SELECT group_concat(length(CAST(k AS BLOB)) || ':' || k, '') FROM (SELECT "
                          "tessary_tag_key(j.value) AS k FROM json_each(") +
           tags + QStringLiteral(") j))");
}
// Of the captures' row `d`.
const QString kTagKeys = tagKeysOf(QStringLiteral("d.tags"));
constexpr int kIndexedColumns = 6;
// The searched texts of each capture of the search view `d`, its tag keys and the full-text index's size
// record of its row (one count of tokens per column). The capture's own row `t` gives its tags, parsed
// only when there are any; the size records are joined in rowid order, not looked up one by one.
const QString kSearchedColumns =
    QStringLiteral("SELECT d.rowid, d.createdAt, d.screenshotID, d.title, d.ocrText, d.tags, d.aiSummary, "
                   "d.sourceApps, d.notes, CASE WHEN t.tags = '[]' THEN NULL ELSE ") +
    tagKeysOf(QStringLiteral("t.tags")) +
    QStringLiteral(" END, z.sz FROM search_documents d JOIN screenshots t ON t.rowid = d.rowid "
                   "LEFT JOIN screenshot_fts_docsize z ON z.id = d.rowid");

// Unsettled changes beyond which a search settles first rather than look at each one itself.
constexpr qsizetype kChangesWorthSettling = 32;
// Changed captures refolded one by one; more are merged into the rows in one pass.
constexpr qsizetype kChangesPlacedOneByOne = 64;
// Unsettled changes that are always refolded through the writer, however small the library.
constexpr qsizetype kChangesFoldedThroughTheWriter = 1024;

} // namespace

SearchTextIndex::SearchTextIndex(qint64 leastBytesPerThread)
    : m_leastBytesPerThread(leastBytesPerThread)
{}

SearchTextIndex::~SearchTextIndex() = default;

bool SearchTextIndex::scanPrecedes(double aCreated, QByteArrayView aID, double bCreated, QByteArrayView bID,
                                   bool oldestFirst)
{
    if (aCreated != bCreated)
        return oldestFirst ? aCreated < bCreated : aCreated > bCreated;
    return aID < bID;
}

QString SearchTextIndex::rowidList(const QList<qint64>& rowids)
{
    QString list = QStringLiteral("[");
    for (qsizetype i = 0; i < rowids.size(); ++i) {
        if (i > 0)
            list += QLatin1Char(',');
        list += QString::number(rowids[i]);
    }
    return list + QLatin1Char(']');
}

const QString& SearchTextIndex::tagKeysSql()
{
    return kTagKeys;
}

bool SearchTextIndex::precedes(const Row& a, const Row& b)
{
    return scanPrecedes(a.createdAt, a.id(), b.createdAt, b.id(), true);
}

void SearchTextIndex::attach(SqliteConnectionPool& pool)
{
    pool.withWriter([this](SqliteConnection& writer) {
        writer.createFunction(kChangedFunction, 1, false, false, [this](std::span<const SqlValue> arguments) {
            if (!arguments.empty() && arguments[0].type == SqlValue::Type::Integer)
                changed(arguments[0].integer);
            return SqlValue::null();
        });
        writer.execute(kTriggers);
    });
}

void SearchTextIndex::changed(qint64 rowid)
{
    const std::lock_guard lock(m_changesLock);
    m_changes.insert(rowid, ++m_serial);
}

void SearchTextIndex::trimLocked()
{
    quint64 floor = m_settled;
    if (!m_readings.empty())
        floor = std::min(floor, *m_readings.begin());
    m_changes.removeIf([floor](const auto& change) { return change.value() <= floor; });
}

bool SearchTextIndex::isBuilt() const
{
    const std::lock_guard lock(m_changesLock);
    return m_built;
}

bool SearchTextIndex::needsSettling() const
{
    {
        const std::shared_lock rows(m_rowsLock);
        if (!m_folding || m_folding->localeName() != SearchCollator::currentLocaleName())
            return true;
    }
    const std::lock_guard lock(m_changesLock);
    return unsettledLocked() > kChangesWorthSettling;
}

qsizetype SearchTextIndex::unsettledLocked() const
{
    qsizetype unsettled = 0;
    for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it)
        unsettled += it.value() > m_settled;
    return unsettled;
}

qsizetype SearchTextIndex::size() const
{
    const std::shared_lock rows(m_rowsLock);
    return qsizetype(m_rows.size());
}

qint64 SearchTextIndex::memoryBytes() const
{
    const std::shared_lock rows(m_rowsLock);
    qint64 bytes =
        qint64(m_rows.capacity() * sizeof(Row) + m_facts.capacity() * sizeof(Facts)) + m_arena.heldBytes();
    if (m_settledRows)
        bytes += qint64(m_settledRows->rowids.capacity() * sizeof(qint64) +
                        m_settledRows->tokenCounts.capacity() * sizeof(qint32) +
                        m_settledRows->createdAt.capacity() * sizeof(double) +
                        m_settledRows->newestUpTo.capacity() * sizeof(double) +
                        m_settledRows->oldestFrom.capacity() * sizeof(double));
    return bytes + (m_folding ? m_folding->memoryBytes() : 0);
}

const SearchTextIndex::Facts* SearchTextIndex::factsOf(qint64 rowid) const
{
    const auto found =
        std::lower_bound(m_facts.begin(), m_facts.end(), rowid,
                         [](const Facts& facts, qint64 wanted) { return facts.rowid < wanted; });
    return found != m_facts.end() && found->rowid == rowid ? &*found : nullptr;
}

void SearchTextIndex::settle(SqliteConnectionPool& pool, std::stop_token stop)
{
    const std::lock_guard settling(m_settleLock);
    settleLocked(pool, std::move(stop));
}

void SearchTextIndex::settleUnlessSettling(SqliteConnectionPool& pool)
{
    const std::unique_lock settling(m_settleLock, std::try_to_lock);
    if (settling.owns_lock())
        settleLocked(pool, {});
}

void SearchTextIndex::settleLocked(SqliteConnectionPool& pool, std::stop_token stop)
{
    const QByteArray localeName = SearchCollator::currentLocaleName();
    bool current = false;
    qsizetype held = 0;
    {
        const std::shared_lock rows(m_rowsLock);
        current = m_folding && m_folding->localeName() == localeName;
        held = qsizetype(m_rows.size());
    }
    // Changes to a good share of the library (a rebuilt full-text index rewrites every row) are folded
    // again from a snapshot, which holds the writer for an instant, rather than through the writer.
    qsizetype unsettled = 0;
    {
        const std::lock_guard lock(m_changesLock);
        unsettled = unsettledLocked();
    }
    if ((!current || unsettled > std::max(kChangesFoldedThroughTheWriter, held / 4)) &&
        !build(pool, localeName, stop))
        return;
    // Changes made while the snapshot was folded are taken in now, through the writer.
    pool.withWriter([this](SqliteConnection& writer) { refold(writer); });
}

// Rows read and folded by one thread, their bytes in its own arena; the tag keys first in another, so
// that the rows' bytes follow each other, then placed after them.
struct SearchTextIndex::Fetched {
    std::vector<Row> rows;
    std::vector<Facts> facts;
    std::vector<SettledRow> settled;
    FoldedTextArena arena;
    FoldedTextArena keyArena;

    void read(SqliteStatement& statement, SearchTextFolding& folding)
    {
        thread_local std::string data;
        while (statement.step()) {
            const qint64 rowid = statement.int64(0);
            const double createdAt = statement.real(1);
            const std::optional<qint64> tokens =
                Fts5Row::tokensInSizeRecord(statement.bytes(10), kIndexedColumns);
            settled.push_back(SettledRow{
                rowid, tokens && *tokens <= std::numeric_limits<qint32>::max() ? qint32(*tokens) : -1,
                createdAt});
            const QByteArrayView keys = statement.bytes(9);
            facts.push_back(Facts{rowid, createdAt,
                                  keyArena.store(std::string_view(keys.data(), keys.size())),
                                  qint32(keys.size())});
            const QByteArrayView id = statement.bytes(2);
            data.assign(id.data(), size_t(id.size()));
            for (int column = 3; column <= 8; ++column) {
                folding.appendUtf8(statement.bytes(column), data); // NULL reads as ""
                data.push_back('\0');
            }
            rows.push_back(Row{rowid, createdAt, arena.store(data), qint32(id.size()), qint32(data.size())});
        }
    }
    void placeKeysAfterRows()
    {
        for (Facts& fact : facts)
            fact.tagKeys = arena.store(std::string_view(fact.tagKeys, size_t(fact.tagKeysLength)));
        keyArena = FoldedTextArena();
    }
    void sort()
    {
        std::sort(rows.begin(), rows.end(), &SearchTextIndex::precedes);
        std::sort(facts.begin(), facts.end(),
                  [](const Facts& a, const Facts& b) { return a.rowid < b.rowid; });
        std::sort(settled.begin(), settled.end(),
                  [](const SettledRow& a, const SettledRow& b) { return a.rowid < b.rowid; });
    }
};

namespace {

// Parts of the rowid range per folding thread, taken in turn, so a part slower to read or fold does
// not leave the other threads idle.
constexpr int kPartsPerThread = 8;

// A search looks at runs of rows whose bytes follow each other; rows read in rowid order by several
// threads mostly are in date order too. When they are not (captures imported with older dates), their
// bytes are copied out in scan order.
template <class Row> void gatherRows(std::vector<Row>& rows, FoldedTextArena& arena)
{
    constexpr size_t kLeastRowsPerRun = 64;
    size_t runs = rows.empty() ? 0 : 1;
    for (size_t i = 1; i < rows.size(); ++i)
        runs += rows[i].data != rows[i - 1].data + rows[i - 1].length;
    if (runs * kLeastRowsPerRun <= rows.size())
        return;
    FoldedTextArena gathered;
    for (Row& row : rows)
        row.data = gathered.store(std::string_view(row.data, size_t(row.length)));
    arena = std::move(gathered);
}

} // namespace

bool SearchTextIndex::build(SqliteConnectionPool& pool, const QByteArray& localeName, std::stop_token stop)
{
    auto folding = std::make_unique<SearchTextFolding>(localeName);
    const int threads = workingThreads();
    // The parts split the rowids of the moment; those outside them fall into the first or last part.
    const auto [lowest, highest] = pool.read([](SqliteConnection& reader) {
        SqliteStatement statement = reader.prepare(
            QStringLiteral("SELECT coalesce(min(rowid), 0), coalesce(max(rowid), 0) FROM screenshots"));
        statement.step();
        return std::pair(statement.int64(0), statement.int64(1));
    });
    const int parts = threads == 1 ? 1 : threads * kPartsPerThread;
    // Part p holds the rowids from firsts[p] up to the next part's first, the last one all the rest.
    std::vector<qint64> firsts{std::numeric_limits<qint64>::min()};
    for (int part = 1; part < parts; ++part)
        firsts.push_back(lowest + qint64(double(highest - lowest) * part / parts) + 1);

    // Every thread fixes its snapshot while the first holds the writer, so all read the same one: with
    // the writer held no write is half done, and the snapshot holds every change reported up to this
    // serial and none reported after it. Writes wait only for this instant, not for the folding.
    std::mutex lock;
    std::condition_variable changed;
    int entered = 0;
    int fixed = 0;
    bool fixing = false;
    bool failed = false;
    std::exception_ptr failure;
    std::atomic<int> nextPart = 0;
    quint64 serial = 0;
    std::vector<Fetched> fetched(static_cast<size_t>(threads));
    const auto fold = [&](int thread) {
        bool hasEntered = false;
        bool hasFixed = false;
        try {
            pool.read([&](SqliteConnection& reader) {
                const auto fix = [&] {
                    reader.prepare(QStringLiteral("SELECT rowid FROM screenshots LIMIT 1")).step();
                };
                if (thread == 0) {
                    std::unique_lock waiting(lock);
                    hasEntered = true;
                    ++entered;
                    changed.wait(waiting, [&] { return entered == threads || failed; });
                    if (failed)
                        return;
                    waiting.unlock();
                    pool.withWriter([&](SqliteConnection&) {
                        fix();
                        std::unique_lock held(lock);
                        hasFixed = true;
                        ++fixed;
                        fixing = true;
                        changed.notify_all();
                        changed.wait(held, [&] { return fixed == threads || failed; });
                        const std::lock_guard changes(m_changesLock);
                        serial = m_serial;
                    });
                } else {
                    std::unique_lock waiting(lock);
                    hasEntered = true;
                    ++entered;
                    changed.notify_all();
                    changed.wait(waiting, [&] { return fixing || failed; });
                    if (failed)
                        return;
                    fix();
                    hasFixed = true;
                    ++fixed;
                    changed.notify_all();
                }
                {
                    std::unique_lock waiting(lock);
                    if (failed)
                        return;
                }
                Fetched& mine = fetched[size_t(thread)];
                for (int part = nextPart++; part < parts && !stop.stop_requested(); part = nextPart++) {
                    SqliteStatement statement =
                        reader.prepare(kSearchedColumns + QStringLiteral(" WHERE d.rowid BETWEEN ?1 AND ?2"));
                    statement.bind(1, firsts[size_t(part)])
                        .bind(2, part + 1 < parts ? firsts[size_t(part) + 1] - 1
                                                  : std::numeric_limits<qint64>::max());
                    mine.read(statement, *folding);
                }
                // The pages this fold read are of no use to the searches that get the reader next.
                reader.execute(QStringLiteral("PRAGMA shrink_memory"));
            });
        } catch (...) {
            const std::lock_guard failing(lock);
            failed = true;
            if (!failure)
                failure = std::current_exception();
            entered += hasEntered ? 0 : 1;
            fixed += hasFixed ? 0 : 1;
            changed.notify_all();
        }
    };
    {
        std::vector<std::jthread> helpers;
        for (int thread = 1; thread < threads; ++thread)
            helpers.emplace_back(fold, thread);
        fold(0);
    }
    if (failure)
        std::rethrow_exception(failure);
    if (stop.stop_requested())
        return false;

    Fetched all = std::move(fetched[0]);
    for (size_t thread = 1; thread < fetched.size(); ++thread) {
        Fetched& part = fetched[thread];
        all.rows.insert(all.rows.end(), part.rows.begin(), part.rows.end());
        all.facts.insert(all.facts.end(), part.facts.begin(), part.facts.end());
        all.settled.insert(all.settled.end(), part.settled.begin(), part.settled.end());
        all.arena.adopt(std::move(part.arena));
        all.keyArena.adopt(std::move(part.keyArena));
        part = Fetched();
    }
    all.sort();
    gatherRows(all.rows, all.arena);
    all.placeKeysAfterRows();
    all.rows.shrink_to_fit();
    all.facts.shrink_to_fit();
    std::shared_ptr<const SettledRowTable> settled = withRows(nullptr, {}, std::move(all.settled));
    {
        const std::unique_lock rows(m_rowsLock);
        m_folding = std::move(folding);
        m_rows = std::move(all.rows);
        m_facts = std::move(all.facts);
        m_arena = std::move(all.arena);
        m_settledRows = std::move(settled);
    }
    {
        const std::lock_guard changes(m_changesLock);
        m_settled = serial;
        m_built = true;
        trimLocked();
    }
    // The folding threads' heaps hold what they read and made on the way: about as much again.
    FreeMemory::returnToSystem();
    return true;
}

void SearchTextIndex::compactLocked()
{
    constexpr qint64 kLeastWorthCompacting = qint64(4) << 20;
    if (m_arena.unusedBytes() < kLeastWorthCompacting || m_arena.unusedBytes() * 2 < m_arena.heldBytes())
        return;
    FoldedTextArena compact;
    for (Row& row : m_rows)
        row.data = compact.store(std::string_view(row.data, size_t(row.length)));
    for (Facts& facts : m_facts)
        facts.tagKeys = compact.store(std::string_view(facts.tagKeys, size_t(facts.tagKeysLength)));
    m_arena = std::move(compact);
}

void SearchTextIndex::refold(SqliteConnection& writer)
{
    QList<qint64> pending;
    quint64 serial = 0;
    {
        const std::lock_guard lock(m_changesLock);
        serial = m_serial;
        for (auto it = m_changes.cbegin(); it != m_changes.cend(); ++it) {
            if (it.value() > m_settled)
                pending.append(it.key());
        }
    }
    if (!pending.isEmpty()) {
        Fetched fetched;
        {
            SqliteStatement statement = writer.prepare(
                kSearchedColumns + QStringLiteral(" WHERE d.rowid IN (SELECT value FROM json_each(?))"));
            statement.bind(1, rowidList(pending));
            // The folding is only ever replaced while settling, which this is.
            fetched.read(statement, *m_folding);
        }
        fetched.placeKeysAfterRows();
        fetched.sort();
        // Only settling replaces the settled rows too, so they can be made before the rows are locked.
        std::vector<qint64> replaced(pending.begin(), pending.end());
        std::sort(replaced.begin(), replaced.end());
        std::shared_ptr<const SettledRowTable> settled =
            withRows(m_settledRows.get(), replaced, std::move(fetched.settled));
        const std::unique_lock rows(m_rowsLock);
        m_settledRows = std::move(settled);
        // The replaced rows' bytes stay in the arena, unused, until it is compacted.
        const auto isReplaced = [&](qint64 rowid) {
            return std::binary_search(replaced.begin(), replaced.end(), rowid);
        };
        for (const Facts& facts : m_facts) {
            if (isReplaced(facts.rowid))
                m_arena.release(facts.tagKeysLength);
        }
        if (pending.size() <= kChangesPlacedOneByOne) {
            for (const qint64 rowid : pending) {
                const Facts* old = factsOf(rowid);
                if (!old)
                    continue;
                const double oldDate = old->createdAt;
                auto found = std::lower_bound(
                    m_rows.begin(), m_rows.end(), oldDate,
                    [](const Row& row, double createdAt) { return row.createdAt < createdAt; });
                while (found != m_rows.end() && found->createdAt == oldDate && found->rowid != rowid)
                    ++found;
                if (found != m_rows.end() && found->rowid == rowid) {
                    m_arena.release(found->length);
                    m_rows.erase(found);
                }
            }
            for (const Row& row : fetched.rows)
                m_rows.insert(std::upper_bound(m_rows.begin(), m_rows.end(), row, &SearchTextIndex::precedes),
                              row);
        } else {
            std::erase_if(m_rows, [&](const Row& row) {
                if (!isReplaced(row.rowid))
                    return false;
                m_arena.release(row.length);
                return true;
            });
            std::vector<Row> merged;
            merged.reserve(m_rows.size() + fetched.rows.size());
            std::merge(m_rows.begin(), m_rows.end(), fetched.rows.begin(), fetched.rows.end(),
                       std::back_inserter(merged), &SearchTextIndex::precedes);
            m_rows = std::move(merged);
        }
        std::erase_if(m_facts, [&](const Facts& facts) { return isReplaced(facts.rowid); });
        std::vector<Facts> facts;
        facts.reserve(m_facts.size() + fetched.facts.size());
        std::merge(m_facts.begin(), m_facts.end(), fetched.facts.begin(), fetched.facts.end(),
                   std::back_inserter(facts),
                   [](const Facts& a, const Facts& b) { return a.rowid < b.rowid; });
        m_facts = std::move(facts);
        m_arena.adopt(std::move(fetched.arena));
        compactLocked();
    }
    const std::lock_guard lock(m_changesLock);
    m_settled = serial;
    trimLocked();
}

std::shared_ptr<const SettledRowTable> SearchTextIndex::withRows(const SettledRowTable* old,
                                                                 std::vector<qint64> replaced,
                                                                 std::vector<SettledRow> rows)
{
    // A settle replaces a few rows among many: the old ones, already in order, are merged with the new
    // in one pass.
    std::sort(replaced.begin(), replaced.end());
    std::sort(rows.begin(), rows.end(),
              [](const SettledRow& a, const SettledRow& b) { return a.rowid < b.rowid; });
    auto table = std::make_shared<SettledRowTable>();
    const size_t size = (old ? old->rowids.size() : 0) + rows.size();
    table->rowids.reserve(size);
    table->tokenCounts.reserve(size);
    table->createdAt.reserve(size);
    const auto append = [&](qint64 rowid, qint32 tokens, double createdAt) {
        table->rowids.push_back(rowid);
        table->tokenCounts.push_back(tokens);
        table->createdAt.push_back(createdAt);
    };
    auto nextNew = rows.cbegin();
    auto nextReplaced = replaced.cbegin();
    for (size_t i = 0; old && i < old->rowids.size(); ++i) {
        const qint64 rowid = old->rowids[i];
        for (; nextNew != rows.cend() && nextNew->rowid < rowid; ++nextNew)
            append(nextNew->rowid, nextNew->tokens, nextNew->createdAt);
        while (nextReplaced != replaced.cend() && *nextReplaced < rowid)
            ++nextReplaced;
        if (nextReplaced == replaced.cend() || *nextReplaced != rowid)
            append(rowid, old->tokenCounts[i], old->createdAt[i]);
    }
    for (; nextNew != rows.cend(); ++nextNew)
        append(nextNew->rowid, nextNew->tokens, nextNew->createdAt);

    const size_t count = table->rowids.size();
    table->newestUpTo.resize(count);
    table->oldestFrom.resize(count);
    for (size_t i = 0; i < count; ++i)
        table->newestUpTo[i] =
            i == 0 ? table->createdAt[i] : std::max(table->newestUpTo[i - 1], table->createdAt[i]);
    for (size_t i = count; i-- > 0;)
        table->oldestFrom[i] =
            i + 1 == count ? table->createdAt[i] : std::min(table->oldestFrom[i + 1], table->createdAt[i]);
    return table;
}

} // namespace tessary
