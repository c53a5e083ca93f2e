#include "core/library/search/PlacedRankedPage.h"

#include "core/library/search/LibrarySearchFilter.h"
#include "core/library/search/SearchTextReading.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QByteArray>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace tessary {
namespace {

// The columns of the search view that the filter reads, straight from the captures' rows, with their
// tags lists for the filter's tag conditions: every placed candidate is in the snapshot's search view,
// so its revision need not be joined to tell.
const QString kPlacedSource = QStringLiteral(
    "(SELECT s.rowid AS rowid, s.id AS screenshotID, s.activeRevisionID AS activeRevisionID, "
    "s.createdAt AS createdAt, s.favorite AS favorite, s.category AS category, s.mediaKind AS mediaKind, "
    "s.captureSource AS captureSource, s.tags AS tagsJSON FROM screenshots s)");

struct Placed {
    qint64 rowid;
    double score;
    double createdAt;
    QByteArray id; // read only where score and date tie with a neighbour
};

QString rowidList(auto first, auto last)
{
    QString list = QStringLiteral("[");
    for (auto it = first; it != last; ++it) {
        if (it != first)
            list += QLatin1Char(',');
        list += QString::number(it->rowid);
    }
    return list + QLatin1Char(']');
}

// Puts the candidates in page order a stretch at a time: whole groups of equal score (for relevance)
// or of equal date are taken, placed by date, sorted and appended to the ordered list.
class Placement {
public:
    Placement(SqliteConnection& connection, const SearchTextReading& reading,
              std::vector<RankedCandidate>& candidates, LibrarySearchSort sort)
        : m_connection(connection)
        , m_reading(reading)
        , m_byRelevance(sort == LibrarySearchSort::relevance)
        , m_oldestFirst(sort == LibrarySearchSort::oldest)
    {
        m_pool.reserve(candidates.size());
        if (m_byRelevance) {
            // Dates are looked up a stretch at a time, as the page reaches them.
            for (const RankedCandidate& candidate : candidates)
                m_pool.push_back(Placed{candidate.rowid, candidate.score, 0, {}});
            return;
        }
        std::vector<qint64> rowids;
        rowids.reserve(candidates.size());
        for (const RankedCandidate& candidate : candidates)
            rowids.push_back(candidate.rowid);
        const auto dates = m_reading.datesOf(m_connection, rowids);
        if (!dates) {
            m_failed = true;
            return;
        }
        for (size_t i = 0; i < rowids.size(); ++i) {
            if ((*dates)[i])
                m_pool.push_back(Placed{rowids[i], 0, *(*dates)[i], {}});
        }
    }

    bool failed() const { return m_failed; }
    const std::vector<Placed>& ordered() const { return m_ordered; }

    // Grows the ordered list until it holds at least count candidates or every one; false when it
    // cannot (every candidate is placed, or the reading failed).
    bool reach(size_t count)
    {
        while (m_ordered.size() < count) {
            if (m_failed || m_taken == m_pool.size())
                return false;
            takeStretch(count - m_ordered.size());
        }
        return !m_failed;
    }

private:
    bool primaryPrecedes(const Placed& a, const Placed& b) const
    {
        if (m_byRelevance)
            return a.score < b.score;
        return m_oldestFirst ? a.createdAt < b.createdAt : a.createdAt > b.createdAt;
    }

    // The page order without the id: by score for relevance, then by date (newest first unless oldest).
    bool keyPrecedes(const Placed& a, const Placed& b) const
    {
        if (m_byRelevance && a.score != b.score)
            return a.score < b.score;
        return m_oldestFirst ? a.createdAt < b.createdAt : a.createdAt > b.createdAt;
    }

    void takeStretch(size_t count)
    {
        const auto primary = [this](const Placed& a, const Placed& b) { return primaryPrecedes(a, b); };
        const auto first = m_pool.begin() + ptrdiff_t(m_taken);
        auto last = m_pool.begin() + ptrdiff_t(std::min(m_taken + count, m_pool.size()));
        if (last != m_pool.end()) {
            // The stretch ends with a whole group: the rest of the boundary's group comes in too.
            std::nth_element(first, last - 1, m_pool.end(), primary);
            const Placed boundary = *(last - 1);
            last = std::partition(last, m_pool.end(), [&](const Placed& candidate) {
                return !primaryPrecedes(boundary, candidate);
            });
        }
        std::vector<Placed> stretch(std::make_move_iterator(first), std::make_move_iterator(last));
        m_taken = size_t(last - m_pool.begin());
        if (m_byRelevance) {
            std::vector<qint64> rowids;
            rowids.reserve(stretch.size());
            for (const Placed& placed : stretch)
                rowids.push_back(placed.rowid);
            const auto dates = m_reading.datesOf(m_connection, rowids);
            if (!dates) {
                m_failed = true;
                return;
            }
            size_t kept = 0;
            for (size_t i = 0; i < stretch.size(); ++i) {
                if ((*dates)[i]) {
                    stretch[i].createdAt = *(*dates)[i];
                    stretch[kept++] = std::move(stretch[i]);
                }
            }
            stretch.resize(kept);
        }
        const auto key = [this](const Placed& a, const Placed& b) { return keyPrecedes(a, b); };
        std::sort(stretch.begin(), stretch.end(), key);
        orderTies(stretch);
        std::move(stretch.begin(), stretch.end(), std::back_inserter(m_ordered));
    }

    // Runs of equal score and date go by id text as SQLite compares it (bytes); the ids are read for
    // those runs only.
    void orderTies(std::vector<Placed>& stretch)
    {
        const auto tied = [this](const Placed& a, const Placed& b) {
            return !keyPrecedes(a, b) && !keyPrecedes(b, a);
        };
        std::vector<std::pair<size_t, size_t>> runs;
        std::vector<Placed*> needingIDs;
        for (size_t begin = 0; begin < stretch.size();) {
            size_t end = begin + 1;
            while (end < stretch.size() && tied(stretch[begin], stretch[end]))
                ++end;
            if (end - begin > 1) {
                runs.emplace_back(begin, end);
                for (size_t i = begin; i < end; ++i)
                    needingIDs.push_back(&stretch[i]);
            }
            begin = end;
        }
        if (runs.empty())
            return;
        QHash<qint64, QByteArray> ids;
        {
            QString list = QStringLiteral("[");
            for (size_t i = 0; i < needingIDs.size(); ++i) {
                if (i > 0)
                    list += QLatin1Char(',');
                list += QString::number(needingIDs[i]->rowid);
            }
            list += QLatin1Char(']');
            SqliteStatement statement = m_connection.prepare(QStringLiteral(
                "SELECT rowid, id FROM screenshots WHERE rowid IN (SELECT value FROM json_each(?))"));
            statement.bind(1, list);
            while (statement.step())
                ids.insert(statement.int64(0), statement.text(1).toUtf8());
        }
        for (Placed* placed : needingIDs)
            placed->id = ids.value(placed->rowid);
        for (const auto& [begin, end] : runs) {
            std::sort(stretch.begin() + ptrdiff_t(begin), stretch.begin() + ptrdiff_t(end),
                      [](const Placed& a, const Placed& b) { return a.id < b.id; });
        }
    }

    SqliteConnection& m_connection;
    const SearchTextReading& m_reading;
    const bool m_byRelevance;
    const bool m_oldestFirst;
    bool m_failed = false;
    std::vector<Placed> m_pool; // candidates from m_taken on are not placed yet
    size_t m_taken = 0;
    std::vector<Placed> m_ordered;
};

// The placed candidates of the stretch that pass the filter and hold the tag keys, as hits in stretch
// order: the filter in one statement when it has any condition, the tags in memory. The page's ids are
// read with its details. False when the reading cannot tell the tags.
bool readHits(SqliteConnection& connection, const SearchTextReading& reading,
              const LibrarySearchFilter& filter, const QStringList& tagKeys,
              std::vector<Placed>::const_iterator first, std::vector<Placed>::const_iterator last,
              std::vector<RankedHit>& hits)
{
    std::vector<qint64> passing;
    if (filter.text != QStringLiteral("1 = 1")) {
        QSet<qint64> passed;
        {
            SqliteStatement statement = connection.prepare(
                QStringLiteral("SELECT d.rowid FROM ") + kPlacedSource +
                QStringLiteral(" d WHERE d.rowid IN (SELECT value FROM json_each(?)) AND ") + filter.text);
            statement.bind(1, rowidList(first, last));
            filter.bind(statement, 2);
            while (statement.step())
                passed.insert(statement.int64(0));
        }
        for (auto it = first; it != last; ++it) {
            if (passed.contains(it->rowid))
                passing.push_back(it->rowid);
        }
    } else {
        for (auto it = first; it != last; ++it)
            passing.push_back(it->rowid);
    }
    if (!tagKeys.isEmpty()) {
        const std::optional<std::vector<bool>> held = reading.holdTagKeys(connection, passing, tagKeys);
        if (!held)
            return false;
        size_t kept = 0;
        for (size_t i = 0; i < passing.size(); ++i) {
            if ((*held)[i])
                passing[kept++] = passing[i];
        }
        passing.resize(kept);
    }
    // The passing rowids are in stretch order.
    auto next = passing.cbegin();
    for (auto it = first; it != last && next != passing.cend(); ++it) {
        if (it->rowid == *next) {
            hits.push_back(RankedHit{it->rowid, it->score, it->createdAt, {}, {}});
            ++next;
        }
    }
    return true;
}

} // namespace

std::optional<std::vector<RankedHit>>
placedRankedPage(SqliteConnection& connection, const SearchTextReading& reading,
                 const LibrarySearchFilter& filter, const QStringList& tagKeys,
                 std::vector<RankedCandidate>& candidates, LibrarySearchSort sort, qint64 offset,
                 qint64 wanted, std::stop_token stop)
{
    Placement placement(connection, reading, candidates, sort);
    const auto& ordered = placement.ordered();
    std::vector<RankedHit> hits;
    const bool filtered = filter.text != QStringLiteral("1 = 1");
    if (!filtered && tagKeys.isEmpty()) {
        // Every placed candidate is a hit.
        placement.reach(size_t(wanted));
        if (placement.failed())
            return std::nullopt;
        const size_t end = std::min(size_t(wanted), ordered.size());
        for (size_t i = std::min(size_t(offset), end); i < end; ++i)
            hits.push_back(RankedHit{ordered[i].rowid, ordered[i].score, ordered[i].createdAt, {}, {}});
        return hits;
    }
    // The batches are sized by the share of candidates that passed so far, so that a filter few pass
    // needs few statements and one most pass checks little more than the page.
    size_t next = 0;
    double checked = 0;
    double passed = 0;
    size_t lastBatch = kLargestCheck;
    while (qint64(hits.size()) < wanted) {
        throwIfStopped(stop);
        const double share = checked > 0 ? std::max(passed / checked, kLeastPassShare) : kFirstPassShare;
        const double needed = double(wanted - qint64(hits.size()));
        // The first candidates of the order need not pass as often as later ones (bm25 favours short
        // texts, and a tag lengthens them), so a batch is at most twice the one before.
        const size_t batch = size_t(std::clamp(std::ceil(needed / share * 1.25) + 16, double(kSmallestCheck),
                                               std::min(double(kLargestCheck), double(lastBatch) * 2)));
        lastBatch = batch;
        placement.reach(next + batch);
        if (placement.failed())
            return std::nullopt;
        const size_t end = std::min(next + batch, ordered.size());
        if (end == next)
            break;
        const size_t before = hits.size();
        if (!readHits(connection, reading, filter, tagKeys, ordered.begin() + ptrdiff_t(next),
                      ordered.begin() + ptrdiff_t(end), hits))
            return std::nullopt;
        checked += double(end - next);
        passed += double(hits.size() - before);
        next = end;
    }
    const size_t end = std::min(size_t(wanted), hits.size());
    const size_t begin = std::min(size_t(offset), end);
    return std::vector<RankedHit>(std::make_move_iterator(hits.begin() + ptrdiff_t(begin)),
                                  std::make_move_iterator(hits.begin() + ptrdiff_t(end)));
}

} // namespace tessary
