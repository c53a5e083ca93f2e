#include "core/library/search/SearchTextReading.h"

#include "core/library/search/FoldedTermFinder.h"
#include "core/library/search/SearchCollator.h"
#include "core/library/search/SearchTextFolding.h"
#include "core/library/search/SearchTextIndex.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnection.h"

#include <QByteArrayView>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstring>

namespace tessary {
namespace {

// Whether tag keys written as tagKeysSql() writes them hold every one of the wanted keys.
bool holdsEveryKey(QByteArrayView written, const std::vector<QByteArray>& wanted)
{
    std::vector<QByteArrayView> held;
    for (qsizetype at = 0; at < written.size();) {
        const qsizetype colon = written.indexOf(':', at);
        bool ok = false;
        const qsizetype length = colon < 0 ? 0 : written.sliced(at, colon - at).toLongLong(&ok);
        if (!ok || length < 0 || length > written.size() - colon - 1)
            return false; // never written so
        held.push_back(written.sliced(colon + 1, length));
        at = colon + 1 + length;
    }
    return std::all_of(wanted.begin(), wanted.end(), [&](const QByteArray& key) {
        return std::find(held.begin(), held.end(), QByteArrayView(key)) != held.end();
    });
}

// A changed capture as the search's own snapshot shows it.
struct ChangedRow {
    qint64 rowid;
    double createdAt;
    QByteArray id;
};

} // namespace

SearchTextReading::SearchTextReading(const SearchTextIndex& index)
    : m_index(index)
{
    const std::lock_guard lock(m_index.m_changesLock);
    m_settled = m_index.m_settled;
    m_index.m_readings.insert(m_settled);
}

SearchTextReading::~SearchTextReading()
{
    const std::lock_guard lock(m_index.m_changesLock);
    m_index.m_readings.erase(m_index.m_readings.find(m_settled));
    const_cast<SearchTextIndex&>(m_index).trimLocked();
}

bool SearchTextReading::changedSinceReading(SqliteConnection& connection, QList<qint64>& changed) const
{
    // The snapshot is fixed before the changes are looked at, so every change it holds is either
    // settled in the rows or listed here.
    connection.prepare(QStringLiteral("SELECT rowid FROM screenshots LIMIT 1")).step();
    const std::lock_guard lock(m_index.m_changesLock);
    if (!m_index.m_built)
        return false;
    for (auto it = m_index.m_changes.cbegin(); it != m_index.m_changes.cend(); ++it) {
        if (it.value() > m_settled)
            changed.append(it.key());
    }
    return true;
}

std::optional<SettledRows> SearchTextReading::settledRows(SqliteConnection& connection) const
{
    QList<qint64> changed;
    if (!changedSinceReading(connection, changed))
        return std::nullopt;
    std::shared_ptr<const SettledRowTable> table;
    {
        const std::shared_lock rows(m_index.m_rowsLock);
        table = m_index.m_settledRows;
    }
    if (!table)
        return std::nullopt;
    return SettledRows(std::move(table), QSet<qint64>(changed.begin(), changed.end()));
}

std::optional<std::vector<std::optional<double>>>
SearchTextReading::datesOf(SqliteConnection& connection, std::span<const qint64> rowids) const
{
    QList<qint64> changedRowids;
    if (!changedSinceReading(connection, changedRowids))
        return std::nullopt;
    // The changed captures among the asked ones are looked up in the snapshot itself.
    QHash<qint64, std::optional<double>> changed;
    if (!changedRowids.isEmpty()) {
        const QSet<qint64> changedSet(changedRowids.begin(), changedRowids.end());
        QList<qint64> asked;
        for (const qint64 rowid : rowids) {
            if (changedSet.contains(rowid) && !changed.contains(rowid)) {
                changed.insert(rowid, std::nullopt);
                asked.append(rowid);
            }
        }
        if (!asked.isEmpty()) {
            SqliteStatement statement =
                connection.prepare(QStringLiteral("SELECT rowid, createdAt FROM search_documents "
                                                  "WHERE rowid IN (SELECT value FROM json_each(?))"));
            statement.bind(1, SearchTextIndex::rowidList(asked));
            while (statement.step())
                changed[statement.int64(0)] = statement.real(1);
        }
    }
    std::vector<std::optional<double>> dates;
    dates.reserve(rowids.size());
    const std::shared_lock rows(m_index.m_rowsLock);
    for (const qint64 rowid : rowids) {
        const auto inSnapshot = changed.constFind(rowid);
        if (inSnapshot != changed.cend()) {
            dates.push_back(*inSnapshot);
            continue;
        }
        const SearchTextIndex::Facts* settled = m_index.factsOf(rowid);
        dates.push_back(settled ? std::optional(settled->createdAt) : std::nullopt);
    }
    return dates;
}

std::optional<std::vector<bool>> SearchTextReading::holdTagKeys(SqliteConnection& connection,
                                                                std::span<const qint64> rowids,
                                                                const QStringList& keys) const
{
    QList<qint64> changedRowids;
    if (!changedSinceReading(connection, changedRowids))
        return std::nullopt;
    std::vector<QByteArray> wanted;
    for (const QString& key : keys)
        wanted.push_back(key.toUtf8());
    // The changed captures among the asked ones are looked up in the snapshot itself.
    QHash<qint64, QByteArray> changed;
    if (!changedRowids.isEmpty()) {
        const QSet<qint64> changedSet(changedRowids.begin(), changedRowids.end());
        QList<qint64> asked;
        for (const qint64 rowid : rowids) {
            if (changedSet.contains(rowid) && !changed.contains(rowid)) {
                changed.insert(rowid, QByteArray());
                asked.append(rowid);
            }
        }
        if (!asked.isEmpty()) {
            SqliteStatement statement = connection.prepare(
                QStringLiteral("SELECT d.rowid, ") + SearchTextIndex::tagKeysSql() +
                QStringLiteral(" FROM screenshots d WHERE d.rowid IN (SELECT value FROM json_each(?))"));
            statement.bind(1, SearchTextIndex::rowidList(asked));
            while (statement.step())
                changed[statement.int64(0)] = statement.blob(1);
        }
    }
    std::vector<bool> held;
    held.reserve(rowids.size());
    const std::shared_lock rows(m_index.m_rowsLock);
    for (const qint64 rowid : rowids) {
        const auto inSnapshot = changed.constFind(rowid);
        if (inSnapshot != changed.cend()) {
            held.push_back(holdsEveryKey(*inSnapshot, wanted));
            continue;
        }
        const SearchTextIndex::Facts* settled = m_index.factsOf(rowid);
        held.push_back(settled && holdsEveryKey(settled->keys(), wanted));
    }
    return held;
}

bool SearchTextReading::forEachCandidate(SqliteConnection& connection, const QStringList& terms,
                                         bool oldestFirst, std::stop_token stop,
                                         const std::function<bool(qint64)>& visit) const
{
    QList<qint64> changedRowids;
    if (!changedSinceReading(connection, changedRowids))
        return false;
    std::vector<ChangedRow> changed;
    if (!changedRowids.isEmpty()) {
        SqliteStatement statement =
            connection.prepare(QStringLiteral("SELECT rowid, createdAt, screenshotID FROM search_documents "
                                              "WHERE rowid IN (SELECT value FROM json_each(?))"));
        statement.bind(1, SearchTextIndex::rowidList(changedRowids));
        while (statement.step())
            changed.push_back(ChangedRow{statement.int64(0), statement.real(1), statement.text(2).toUtf8()});
        std::sort(changed.begin(), changed.end(), [oldestFirst](const ChangedRow& a, const ChangedRow& b) {
            return SearchTextIndex::scanPrecedes(a.createdAt, a.id, b.createdAt, b.id, oldestFirst);
        });
    }
    const QSet<qint64> skipped(changedRowids.begin(), changedRowids.end());

    const std::shared_lock rows(m_index.m_rowsLock);
    const SearchTextFolding* folding = m_index.m_folding.get();
    if (!folding || !folding->isModelled() || folding->localeName() != SearchCollator::currentLocaleName())
        return false;
    std::vector<FoldedTermFinder> finders;
    bool anyRowPossible = true;
    for (const QString& term : terms) {
        std::optional<QByteArray> foldedTerm = folding->foldTerm(term);
        // A weight no row has, or a term the collation ignores whole: the test finds it in no text.
        if (!foldedTerm || foldedTerm->isEmpty())
            anyRowPossible = false;
        else
            finders.emplace_back(std::move(*foldedTerm));
    }
    // The longest term is searched for, the others checked in the rows that hold it: the longer a
    // term, the fewer places agree with it on its first and last byte.
    std::stable_sort(
        finders.begin(), finders.end(),
        [](const FoldedTermFinder& a, const FoldedTermFinder& b) { return a.size() > b.size(); });

    size_t nextChanged = 0;
    // Visits the changed captures that come before the given place in scan order (all that are left
    // when there is none).
    const auto visitChangedBefore = [&](const SearchTextIndex::Row* row) {
        for (; nextChanged < changed.size(); ++nextChanged) {
            const ChangedRow& next = changed[nextChanged];
            if (row && !SearchTextIndex::scanPrecedes(next.createdAt, next.id, row->createdAt, row->id(),
                                                      oldestFirst))
                return true;
            if (!visit(next.rowid)) {
                ++nextChanged;
                return false;
            }
        }
        return true;
    };
    const auto visitRow = [&](const SearchTextIndex::Row& row) {
        if (skipped.contains(row.rowid))
            return true;
        return visitChangedBefore(&row) && visit(row.rowid);
    };

    const std::vector<SearchTextIndex::Row>& all = m_index.m_rows;
    // Visits the given places of rows, ascending, in scan order: newest first, but equal dates still by
    // ascending id, so the groups of equal dates are walked backwards.
    const auto visitPlaces = [&](const std::vector<size_t>& places) {
        if (oldestFirst) {
            for (const size_t place : places) {
                if (!visitRow(all[place]))
                    return false;
            }
            return true;
        }
        size_t end = places.size();
        while (end > 0) {
            size_t begin = end - 1;
            while (begin > 0 && all[places[begin - 1]].createdAt == all[places[end - 1]].createdAt)
                --begin;
            for (size_t i = begin; i < end; ++i) {
                if (!visitRow(all[places[i]]))
                    return false;
            }
            end = begin;
        }
        return true;
    };

    if (anyRowPossible) {
        // The rows are searched a stretch at a time in scan order, each stretch twice the bytes of the one
        // before: a page that fills early leaves most rows unsearched, and large stretches share the
        // search among threads. A stretch taken newest first holds every row of the dates it reaches.
        constexpr qint64 kFirstStretchBytes = qint64(64) << 10;
        constexpr qint64 kLargestStretchBytes = qint64(32) << 20;
        qint64 stretchBytes = kFirstStretchBytes;
        size_t low = 0;
        size_t high = all.size();
        std::vector<size_t> places;
        while (low < high) {
            throwIfStopped(stop);
            qint64 bytes = 0;
            size_t first = low;
            size_t last = high;
            if (oldestFirst) {
                for (last = low; last < high && bytes < stretchBytes; ++last)
                    bytes += all[last].length;
                low = last;
            } else {
                for (first = high; first > low && bytes < stretchBytes; --first)
                    bytes += all[first - 1].length;
                for (; first > low && all[first - 1].createdAt == all[first].createdAt; --first)
                    bytes += all[first - 1].length;
                high = first;
            }
            places.clear();
            if (finders.empty()) {
                // No terms: every row.
                for (size_t place = first; place < last; ++place)
                    places.push_back(place);
            } else {
                m_index.findRows(first, last, bytes, finders, places);
            }
            if (!visitPlaces(places))
                return true;
            stretchBytes = std::min(stretchBytes * 2, kLargestStretchBytes);
        }
    }
    visitChangedBefore(nullptr);
    throwIfStopped(stop);
    return true;
}

} // namespace tessary
