#include "core/library/search/SearchTextIndex.h"

#include "core/library/search/SearchCollator.h"
#include "core/library/search/SearchTextFolding.h"
#include "core/library/search/SettledRows.h"
#include "platform/sqlite/Fts5Row.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QByteArrayView>
#include <QSet>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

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

// A capture's tag keys as the tag filter makes them, each as its length in bytes, a colon and its text.
const QString kTagKeys = QStringLiteral(
    "(SELECT group_concat(length(CAST(k AS BLOB)) || ':' || k, '') FROM (SELECT tessary_tag_key(t.value) "
    "AS k FROM screenshots s, json_each(s.tags) t WHERE s.rowid = d.rowid))");
// The full-text index's size record of a capture's row: one count of tokens per column.
const QString kSizeRecord = QStringLiteral("(SELECT sz FROM screenshot_fts_docsize WHERE id = d.rowid)");
constexpr int kIndexedColumns = 6;
const QString kSearchedColumns =
    QStringLiteral(
        "SELECT rowid, createdAt, screenshotID, title, ocrText, tags, aiSummary, sourceApps, notes, ") +
    kTagKeys + QStringLiteral(", ") + kSizeRecord + QStringLiteral(" FROM search_documents d");

// Unsettled changes beyond which a search settles first rather than look at each one itself.
constexpr qsizetype kChangesWorthSettling = 32;
// Changed captures refolded one by one; more are merged into the rows in one pass.
constexpr qsizetype kChangesPlacedOneByOne = 64;
// Unsettled changes that are always refolded through the writer, however small the library.
constexpr qsizetype kChangesFoldedThroughTheWriter = 1024;

} // namespace

SearchTextIndex::SearchTextIndex() = default;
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
    return scanPrecedes(a.createdAt, QByteArrayView(a.data.constData(), a.idLength), b.createdAt,
                        QByteArrayView(b.data.constData(), b.idLength), true);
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
    // A QByteArray's heap block carries a header of about two pointers; a hash entry about four words.
    qint64 bytes = qint64(m_rows.capacity() * sizeof(Row)) + qint64(m_facts.capacity()) * 48;
    for (const Row& row : m_rows)
        bytes += row.data.capacity() + 2 * qint64(sizeof(void*));
    for (const Facts& facts : m_facts) {
        if (facts.tagKeys.capacity() > 0)
            bytes += facts.tagKeys.capacity() + 2 * qint64(sizeof(void*));
    }
    if (m_settledRows)
        bytes += qint64(m_settledRows->rowids.capacity() * sizeof(qint64) +
                        m_settledRows->tokenCounts.capacity() * sizeof(qint32) +
                        m_settledRows->createdAt.capacity() * sizeof(double) +
                        m_settledRows->newestUpTo.capacity() * sizeof(double) +
                        m_settledRows->oldestFrom.capacity() * sizeof(double));
    return bytes + (m_folding ? m_folding->memoryBytes() : 0);
}

void SearchTextIndex::settle(SqliteConnectionPool& pool)
{
    const std::lock_guard settling(m_settleLock);
    settleLocked(pool);
}

void SearchTextIndex::settleUnlessSettling(SqliteConnectionPool& pool)
{
    const std::unique_lock settling(m_settleLock, std::try_to_lock);
    if (settling.owns_lock())
        settleLocked(pool);
}

void SearchTextIndex::settleLocked(SqliteConnectionPool& pool)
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
    if (!current || unsettled > std::max(kChangesFoldedThroughTheWriter, held / 4))
        build(pool, localeName);
    // Changes made while the snapshot was folded are taken in now, through the writer.
    pool.withWriter([this](SqliteConnection& writer) { refold(writer); });
}

struct SearchTextIndex::Fetched {
    std::vector<Row> rows;
    QHash<qint64, QByteArray> tagKeys; // of the rows that have any
    std::vector<SettledRow> settled;

    void read(SqliteStatement& statement, SearchTextFolding& folding)
    {
        while (statement.step()) {
            Row row{statement.int64(0), statement.real(1), statement.text(2).toUtf8(), 0};
            const QByteArray keys = statement.blob(9);
            if (!keys.isEmpty())
                tagKeys.insert(row.rowid, keys);
            const std::optional<qint64> tokens =
                Fts5Row::tokensInSizeRecord(statement.blob(10), kIndexedColumns);
            settled.push_back(SettledRow{
                row.rowid, tokens && *tokens <= std::numeric_limits<qint32>::max() ? qint32(*tokens) : -1,
                row.createdAt});
            row.idLength = int(row.data.size());
            std::array<QString, 6> texts;
            qsizetype length = row.idLength + qsizetype(texts.size());
            for (int column = 3; column <= 8; ++column) {
                texts[size_t(column - 3)] = statement.text(column); // NULL reads as ""
                length += texts[size_t(column - 3)].size();
            }
            // Most characters fold to one byte; the rest is trimmed below.
            row.data.reserve(length + length / 4);
            for (const QString& text : texts) {
                folding.append(text, row.data);
                row.data.append('\0');
            }
            row.data.squeeze();
            rows.push_back(std::move(row));
        }
        std::sort(rows.begin(), rows.end(), &SearchTextIndex::precedes);
    }
};

void SearchTextIndex::build(SqliteConnectionPool& pool, const QByteArray& localeName)
{
    pool.read([&](SqliteConnection& reader) {
        // With the writer held no write is half done, so the snapshot fixed here holds every change
        // reported up to this serial and none reported after it. Writes wait only for this instant,
        // not for the folding.
        quint64 serial = 0;
        pool.withWriter([&](SqliteConnection&) {
            reader.prepare(QStringLiteral("SELECT rowid FROM screenshots LIMIT 1")).step();
            const std::lock_guard lock(m_changesLock);
            serial = m_serial;
        });
        auto folding = std::make_unique<SearchTextFolding>(localeName);
        Fetched fetched;
        {
            SqliteStatement statement = reader.prepare(kSearchedColumns);
            fetched.read(statement, *folding);
        }
        QHash<qint64, Facts> facts;
        facts.reserve(qsizetype(fetched.rows.size()));
        for (const Row& row : fetched.rows)
            facts.insert(row.rowid, Facts{row.createdAt, fetched.tagKeys.value(row.rowid)});
        std::shared_ptr<const SettledRowTable> settled = withRows(nullptr, {}, std::move(fetched.settled));
        {
            const std::unique_lock rows(m_rowsLock);
            m_folding = std::move(folding);
            m_rows = std::move(fetched.rows);
            m_facts = std::move(facts);
            m_settledRows = std::move(settled);
        }
        const std::lock_guard lock(m_changesLock);
        m_settled = serial;
        m_built = true;
        trimLocked();
    });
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
                kSearchedColumns + QStringLiteral(" WHERE rowid IN (SELECT value FROM json_each(?))"));
            statement.bind(1, rowidList(pending));
            // The folding is only ever replaced while settling, which this is.
            fetched.read(statement, *m_folding);
        }
        // Only settling replaces the settled rows too, so they can be made before the rows are locked.
        std::shared_ptr<const SettledRowTable> settled =
            withRows(m_settledRows.get(), std::vector<qint64>(pending.begin(), pending.end()),
                     std::move(fetched.settled));
        const std::unique_lock rows(m_rowsLock);
        m_settledRows = std::move(settled);
        if (pending.size() <= kChangesPlacedOneByOne) {
            for (const qint64 rowid : pending) {
                const auto old = m_facts.constFind(rowid);
                if (old == m_facts.cend())
                    continue;
                const double oldDate = old->createdAt;
                auto found = std::lower_bound(
                    m_rows.begin(), m_rows.end(), oldDate,
                    [](const Row& row, double createdAt) { return row.createdAt < createdAt; });
                while (found != m_rows.end() && found->createdAt == oldDate && found->rowid != rowid)
                    ++found;
                if (found != m_rows.end() && found->rowid == rowid)
                    m_rows.erase(found);
                m_facts.erase(old);
            }
            for (Row& row : fetched.rows) {
                m_facts.insert(row.rowid, Facts{row.createdAt, fetched.tagKeys.value(row.rowid)});
                m_rows.insert(std::upper_bound(m_rows.begin(), m_rows.end(), row, &SearchTextIndex::precedes),
                              std::move(row));
            }
        } else {
            const QSet<qint64> changed(pending.begin(), pending.end());
            std::erase_if(m_rows, [&](const Row& row) { return changed.contains(row.rowid); });
            for (const qint64 rowid : pending)
                m_facts.remove(rowid);
            for (const Row& row : fetched.rows)
                m_facts.insert(row.rowid, Facts{row.createdAt, fetched.tagKeys.value(row.rowid)});
            std::vector<Row> merged;
            merged.reserve(m_rows.size() + fetched.rows.size());
            std::merge(std::make_move_iterator(m_rows.begin()), std::make_move_iterator(m_rows.end()),
                       std::make_move_iterator(fetched.rows.begin()),
                       std::make_move_iterator(fetched.rows.end()), std::back_inserter(merged),
                       &SearchTextIndex::precedes);
            m_rows = std::move(merged);
        }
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
