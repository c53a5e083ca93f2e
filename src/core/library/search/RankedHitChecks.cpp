#include "core/library/search/RankedHitChecks.h"

#include "core/library/search/LibrarySearchFilter.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace tessary {
namespace {

// How much cheaper one step along the date index is than checking one match against the view and the
// filter (in batches); decides when walking the captures by date beats checking every match.
constexpr double kWalkStepsPerCheck = 10;
// How many more than the expected need a batch takes.
constexpr double kCheckMargin = 1.25;
// Candidates checked in the first statement of a walk by the database's dates; later ones take four
// times as many, up to the largest.
constexpr size_t kFirstCheck = 256;

using Candidate = RankedCandidate;
using Hit = RankedHit;

} // namespace

std::vector<Hit> checkRankedCandidates(SqliteConnection& connection, const LibrarySearchFilter& filter,
                                       const std::vector<Candidate>& candidates)
{
    struct Row {
        double createdAt;
        QString screenshotID, activeRevisionID;
    };
    QHash<qint64, Row> rows;
    {
        SqliteStatement statement = connection.prepare(
            QStringLiteral(
                "SELECT d.rowid, d.createdAt, d.screenshotID, d.activeRevisionID FROM search_documents d "
                "WHERE d.rowid IN (SELECT value FROM json_each(?)) AND ") +
            filter.text);
        statement.bind(1, rankedRowidList(candidates.begin(), candidates.end(),
                                          [](const Candidate& c) { return c.rowid; }));
        filter.bind(statement, 2);
        while (statement.step())
            rows.insert(statement.int64(0), Row{statement.real(1), statement.text(2), statement.text(3)});
    }
    std::vector<Hit> hits;
    for (const Candidate& candidate : candidates) {
        const auto found = rows.constFind(candidate.rowid);
        if (found != rows.cend())
            hits.push_back(Hit{candidate.rowid, candidate.score, found->createdAt, found->screenshotID,
                               found->activeRevisionID});
    }
    return hits;
}

std::vector<Hit> rankedHitsByScore(SqliteConnection& connection, const LibrarySearchFilter& filter,
                                   std::vector<Candidate>& candidates, qint64 wanted, std::stop_token stop)
{
    const auto byScore = [](const Candidate& a, const Candidate& b) { return a.score < b.score; };
    size_t sorted = 0; // candidates before this are in order, and score no more than any after it
    const auto sortUpTo = [&](size_t end) {
        end = std::min(end, candidates.size());
        if (end <= sorted)
            return;
        if (end < candidates.size())
            std::nth_element(candidates.begin() + ptrdiff_t(sorted), candidates.begin() + ptrdiff_t(end),
                             candidates.end(), byScore);
        std::sort(candidates.begin() + ptrdiff_t(sorted), candidates.begin() + ptrdiff_t(end), byScore);
        sorted = end;
    };
    // Each batch is sized by the share of checked candidates that passed so far (every one, before any
    // is checked, when nothing but membership of the search view is checked), so that a filter few pass
    // needs few statements and one most pass checks little more than the page. A batch is at most twice
    // the one before: the best-scored candidates need not pass as often as later ones.
    const bool filtered = filter.text != QStringLiteral("1 = 1");
    double checked = 0;
    double passed = 0;
    size_t lastBatch = kLargestCheck;
    std::vector<Hit> hits;
    const auto nextBatchSize = [&] {
        const double share = checked > 0 ? std::max(passed / checked, kLeastPassShare)
                             : filtered  ? kFirstPassShare
                                         : 1.0;
        const double needed = double(std::max<qint64>(wanted - qint64(hits.size()), 1));
        lastBatch = size_t(std::clamp(std::ceil(needed / share * kCheckMargin) + 16, double(kSmallestCheck),
                                      std::min(double(kLargestCheck), double(lastBatch) * 2)));
        return lastBatch;
    };
    const auto check = [&](std::vector<Candidate>& batch) {
        throwIfStopped(stop);
        std::vector<Hit> found = checkRankedCandidates(connection, filter, batch);
        checked += double(batch.size());
        passed += double(found.size());
        std::move(found.begin(), found.end(), std::back_inserter(hits));
        batch.clear();
    };
    size_t batchSize = nextBatchSize();
    sortUpTo(batchSize);
    std::vector<Candidate> batch;
    size_t next = 0;
    while (next < candidates.size() && qint64(hits.size()) < wanted) {
        // The whole group of the next score; it may reach past what is in order so far.
        size_t groupEnd = next;
        for (;;) {
            while (groupEnd < sorted && candidates[groupEnd].score == candidates[next].score)
                ++groupEnd;
            if (groupEnd < sorted || sorted == candidates.size())
                break;
            sortUpTo(sorted * 2);
        }
        batch.insert(batch.end(), candidates.begin() + ptrdiff_t(next),
                     candidates.begin() + ptrdiff_t(groupEnd));
        next = groupEnd;
        if (batch.size() >= batchSize || next == candidates.size()) {
            check(batch);
            if (qint64(hits.size()) >= wanted)
                break;
            batchSize = nextBatchSize();
            sortUpTo(next + batchSize);
        }
    }
    if (!batch.empty())
        check(batch);
    return hits;
}

std::vector<Hit> rankedHitsByDate(SqliteConnection& connection, const LibrarySearchFilter& filter,
                                  std::vector<Candidate>& candidates, qint64 wanted, LibrarySearchSort sort,
                                  std::stop_token stop)
{
    std::vector<Hit> hits;
    const auto check = [&](std::vector<Candidate>& batch) {
        throwIfStopped(stop);
        std::vector<Hit> found = checkRankedCandidates(connection, filter, batch);
        std::move(found.begin(), found.end(), std::back_inserter(hits));
        batch.clear();
    };
    const double libraryRows =
        double(connection.scalarInt64(QStringLiteral("SELECT max(rowid) FROM screenshots")).value_or(0));
    const double matches = double(candidates.size());
    if (double(wanted) * libraryRows >= kWalkStepsPerCheck * matches * matches) {
        std::vector<Candidate> batch;
        for (const Candidate& candidate : candidates) {
            batch.push_back(candidate);
            if (batch.size() >= kLargestCheck)
                check(batch);
        }
        if (!batch.empty())
            check(batch);
        return hits;
    }
    // The index hands out rowids in ascending order already.
    const auto byRowid = [](const Candidate& a, const Candidate& b) { return a.rowid < b.rowid; };
    if (!std::is_sorted(candidates.begin(), candidates.end(), byRowid))
        std::sort(candidates.begin(), candidates.end(), byRowid);
    // Equal dates come in descending id order when walking oldest first; the caller's sort puts them
    // right, and the walk goes on until the date changes.
    SqliteStatement walker = connection.prepare(
        sort == LibrarySearchSort::oldest
            ? QStringLiteral("SELECT rowid, createdAt FROM screenshots ORDER BY createdAt, id DESC")
            : QStringLiteral("SELECT rowid, createdAt FROM screenshots ORDER BY createdAt DESC, id"));
    std::vector<Candidate> pending;
    size_t batchSize = std::clamp<size_t>(size_t(std::min<qint64>(wanted, qint64(kLargestCheck))) * 2,
                                          kFirstCheck, kLargestCheck);
    while (walker.step()) {
        const qint64 rowid = walker.int64(0);
        if (!std::binary_search(candidates.begin(), candidates.end(), Candidate{rowid, 0}, byRowid))
            continue;
        if (qint64(hits.size()) >= wanted && walker.real(1) != hits.back().createdAt)
            break;
        pending.push_back(Candidate{rowid, 0});
        if (pending.size() >= batchSize) {
            check(pending);
            batchSize = std::min(batchSize * 4, kLargestCheck);
        }
    }
    if (!pending.empty())
        check(pending);
    return hits;
}

} // namespace tessary
