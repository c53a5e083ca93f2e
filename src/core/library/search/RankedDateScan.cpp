#include "core/library/search/RankedDateScan.h"

#include "core/library/search/LibrarySearchFilter.h"
#include "core/library/search/RankedHitChecks.h"
#include "core/library/search/SearchTextReading.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>

namespace tessary {
namespace {

// Rows of the date order looked at in one step of a walk: the first a little more than the page, later
// ones what the share of hits so far says the rest of the page needs, with some to spare, up to this.
constexpr size_t kSmallestWalkStep = 256;
constexpr size_t kLargestWalkStep = 65536;
constexpr double kWalkStepMargin = 1.25;
// A walk projected to cover more than this share of the library is given up: the term is rare enough
// that collecting its matches costs less than walking to them.
constexpr double kWalkGivenUpAtShareOfLibrary = 2;
// Captures walked that cost about as much as collecting one match and placing it by its date (a walked
// capture that matches is checked against the filter through the search view).
constexpr double kWalkStepsPerPlacedMatch = 1;
// Above this spread of rowids per row looked at, a step asks the index row by row instead of by range.
constexpr qint64 kRangeSpreadPerRow = 16;

// Matches gone through in rowid order, per wanted hit and more, before the dates are taken not to
// follow the rowids (or the filter to pass too few for the scan to pay); and the most hits wanted that
// such a scan is tried for.
constexpr qint64 kRowidScanPerWantedHit = 8;
constexpr qint64 kRowidScanMargin = 64;
constexpr qint64 kMostHitsScannedByRowid = 20000;

using Candidate = RankedCandidate;
using Hit = RankedHit;

} // namespace

std::optional<std::vector<qint64>> scanRankedByRowid(SqliteConnection& connection, const QString& match,
                                                     const LibrarySearchFilter& filter,
                                                     const QStringList& tagKeys,
                                                     const SearchTextReading& reading, bool oldestFirst,
                                                     qint64 wanted, std::stop_token stop)
{
    if (wanted > kMostHitsScannedByRowid)
        return std::nullopt;
    const std::optional<SettledRows> settled = reading.settledRows(connection);
    if (!settled)
        return std::nullopt;
    const SettledRowTable& table = settled->table();
    const bool filtered = filter.text != QStringLiteral("1 = 1");
    const auto before = [oldestFirst](double a, double b) { return oldestFirst ? a < b : a > b; };

    std::vector<qint64> hits;
    // The dates of the best `wanted` hits so far; the top is the last of them.
    std::priority_queue<double, std::vector<double>, std::function<bool(double, double)>> best(
        [&](double a, double b) { return before(a, b); });
    std::vector<Candidate> pending;
    std::vector<double> pendingDates;
    bool tagsUnknown = false;
    const auto check = [&] {
        throwIfStopped(stop);
        std::vector<Hit> found;
        if (filtered && !pending.empty()) {
            found = checkRankedCandidates(connection, filter, pending);
        } else {
            for (size_t i = 0; i < pending.size(); ++i)
                found.push_back(Hit{pending[i].rowid, 0, pendingDates[i], {}, {}});
        }
        std::vector<bool> held;
        if (!tagKeys.isEmpty() && !found.empty()) {
            std::vector<qint64> rowids;
            for (const Hit& hit : found)
                rowids.push_back(hit.rowid);
            std::optional<std::vector<bool>> answer = reading.holdTagKeys(connection, rowids, tagKeys);
            if (!answer)
                tagsUnknown = true;
            else
                held = std::move(*answer);
        }
        for (size_t i = 0; i < found.size() && !tagsUnknown; ++i) {
            if (!held.empty() && !held[i])
                continue;
            hits.push_back(found[i].rowid);
            best.push(found[i].createdAt);
            if (qint64(best.size()) > wanted)
                best.pop();
        }
        pending.clear();
        pendingDates.clear();
    };

    // The changed captures that match, with their dates in the snapshot.
    if (!settled->changed().isEmpty()) {
        std::vector<qint64> matching;
        {
            const QList<qint64> changed = settled->changed().values();
            SqliteStatement statement = connection.prepare(
                QStringLiteral("SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ?1 "
                               "AND rowid IN (SELECT value FROM json_each(?2))"));
            statement.bind(1, match).bind(
                2, rankedRowidList(changed.begin(), changed.end(), [](qint64 rowid) { return rowid; }));
            while (statement.step())
                matching.push_back(statement.int64(0));
        }
        const auto dates = reading.datesOf(connection, matching);
        if (!dates)
            return std::nullopt;
        for (size_t i = 0; i < matching.size(); ++i) {
            if ((*dates)[i]) {
                pending.push_back(Candidate{matching[i], 0});
                pendingDates.push_back(*(*dates)[i]);
            }
        }
    }

    SqliteStatement scan = connection.prepare(
        oldestFirst
            ? QStringLiteral("SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ? ORDER BY rowid")
            : QStringLiteral(
                  "SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ? ORDER BY rowid DESC"));
    scan.bind(1, match);
    const size_t mostScanned = size_t(kRowidScanPerWantedHit * wanted + kRowidScanMargin);
    const bool everyMatchIsAHit = !filtered && tagKeys.isEmpty();
    size_t batchSize = size_t(std::max<qint64>(wanted + wanted / 4, 64));
    size_t scanned = 0;
    size_t hint = 0;
    if (everyMatchIsAHit)
        check();
    while (scan.step()) {
        const qint64 rowid = scan.int64(0);
        if (settled->changed().contains(rowid))
            continue;
        const std::optional<size_t> place = settled->placeOf(rowid, hint);
        if (!place || ++scanned > mostScanned)
            return std::nullopt;
        if (everyMatchIsAHit) {
            hits.push_back(rowid);
            best.push(table.createdAt[*place]);
            if (qint64(best.size()) > wanted)
                best.pop();
        } else {
            pending.push_back(Candidate{rowid, 0});
            pendingDates.push_back(table.createdAt[*place]);
            if (pending.size() < batchSize)
                continue;
            check();
            if (tagsUnknown)
                return std::nullopt;
        }
        // Every match not reached yet is dated no later (earlier) than this.
        const bool last = oldestFirst ? *place + 1 == table.rowids.size() : *place == 0;
        if (!last && qint64(best.size()) == wanted &&
            before(best.top(), oldestFirst ? table.oldestFrom[*place + 1] : table.newestUpTo[*place - 1]))
            return hits;
        batchSize = std::max<size_t>(64, size_t(wanted) / 4);
    }
    check();
    if (tagsUnknown)
        return std::nullopt;
    return hits;
}

std::optional<std::vector<Hit>> walkRankedByDate(SqliteConnection& connection, const QString& match,
                                                 const LibrarySearchFilter& filter,
                                                 const QStringList& tagKeys, const SearchTextReading& reading,
                                                 bool oldestFirst, qint64 wanted, std::stop_token stop)
{
    const qint64 libraryRows =
        connection.scalarInt64(QStringLiteral("SELECT max(rowid) FROM screenshots")).value_or(0);
    std::vector<Hit> hits;
    std::vector<qint64> step;
    size_t stepSize =
        size_t(std::clamp<qint64>(wanted + wanted / 2, qint64(kSmallestWalkStep), qint64(kLargestWalkStep)));
    double walked = 0;
    double matched = 0;
    bool givenUp = false;
    bool tagsUnknown = false;
    const bool filtered = filter.text != QStringLiteral("1 = 1");
    const auto walkStep = [&] {
        throwIfStopped(stop);
        const auto [lowest, highest] = std::minmax_element(step.begin(), step.end());
        const bool byRange = *highest - *lowest < kRangeSpreadPerRow * qint64(step.size());
        std::vector<qint64> matching;
        {
            SqliteStatement statement = connection.prepare(
                byRange ? QStringLiteral("SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ? AND "
                                         "rowid BETWEEN ? AND ?")
                        : QStringLiteral("SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ? AND "
                                         "rowid IN (SELECT value FROM json_each(?))"));
            statement.bind(1, match);
            if (byRange)
                statement.bind(2, *lowest).bind(3, *highest);
            else
                statement.bind(2,
                               rankedRowidList(step.begin(), step.end(), [](qint64 rowid) { return rowid; }));
            while (statement.step())
                matching.push_back(statement.int64(0));
        }
        std::sort(matching.begin(), matching.end());
        std::vector<Candidate> candidates;
        for (const qint64 rowid : step) {
            if (std::binary_search(matching.begin(), matching.end(), rowid))
                candidates.push_back(Candidate{rowid, 0});
        }
        std::vector<Hit> found;
        if (filtered && !candidates.empty()) {
            found = checkRankedCandidates(connection, filter, candidates);
        } else {
            for (const Candidate& candidate : candidates)
                found.push_back(Hit{candidate.rowid, 0, 0, {}, {}});
        }
        if (!tagKeys.isEmpty() && !found.empty()) {
            std::vector<qint64> rowids;
            for (const Hit& hit : found)
                rowids.push_back(hit.rowid);
            const std::optional<std::vector<bool>> held = reading.holdTagKeys(connection, rowids, tagKeys);
            if (!held) {
                tagsUnknown = true;
                givenUp = true;
                return;
            }
            for (size_t i = 0; i < found.size(); ++i) {
                if ((*held)[i])
                    hits.push_back(std::move(found[i]));
            }
        } else {
            std::move(found.begin(), found.end(), std::back_inserter(hits));
        }
        walked += double(step.size());
        matched += double(candidates.size());
        step.clear();
        if (qint64(hits.size()) >= wanted)
            return;
        // Projected from what the walk has seen so far (so a first step that happened on few or many
        // hits is corrected by the next), a rest of the walk that would cover much of the library, or
        // more captures than there are matches to collect and place, costs more than doing that. What
        // is walked already is spent either way.
        const double missing = double(wanted - qint64(hits.size()));
        const double rest =
            hits.empty() ? std::numeric_limits<double>::infinity() : missing * walked / double(hits.size());
        const double matches = double(libraryRows) * matched / walked;
        givenUp = walked + rest > double(libraryRows) / kWalkGivenUpAtShareOfLibrary ||
                  rest > kWalkStepsPerPlacedMatch * matches;
        stepSize =
            size_t(std::clamp(rest * kWalkStepMargin, double(kSmallestWalkStep), double(kLargestWalkStep)));
    };
    const bool ordered = reading.forEachCandidate(connection, {}, oldestFirst, stop, [&](qint64 rowid) {
        step.push_back(rowid);
        if (step.size() >= stepSize)
            walkStep();
        return !givenUp && qint64(hits.size()) < wanted;
    });
    if (!ordered || tagsUnknown)
        return std::nullopt;
    if (!givenUp && qint64(hits.size()) < wanted && !step.empty())
        walkStep();
    if (givenUp)
        return std::nullopt;
    return hits;
}

} // namespace tessary
