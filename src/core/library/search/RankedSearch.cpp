#include "core/library/search/RankedSearch.h"

#include "core/library/database/TagKey.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchFilter.h"
#include "core/library/search/LibrarySearchQuery.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/PlacedRankedPage.h"
#include "core/library/search/RelevanceScore.h"
#include "core/library/search/SearchCancellation.h"
#include "core/library/search/SearchTextIndex.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <vector>

namespace tessary {
namespace {

using Field = LibrarySearchResult::Field;

// A column holds a match when highlighting it would change it; the excerpt is the index's snippet of
// the best-matching column (MatchDetails gives both with less work than highlight() and snippet()).
const QString kMatchFlags = QStringLiteral("tessary_matched(screenshot_fts) AS matchedColumns");
const QString kExcerpt = QStringLiteral("tessary_excerpt(screenshot_fts) AS excerpt");

// How much cheaper one step along the date index is than checking one match against the view and the
// filter (in batches); decides when walking the captures by date beats checking every match.
constexpr double kWalkStepsPerCheck = 10;
// Candidates checked against the view and the filter in one statement, at least and at most.
constexpr size_t kSmallestCheck = 64;
constexpr size_t kLargestCheck = 16384;
// The share of checked candidates expected to pass a filter before any is checked, the least share the
// size of a later batch assumes, and how many more than the expected need a batch takes.
constexpr double kFirstPassShare = 0.5;
constexpr double kLeastPassShare = 0.02;
constexpr double kCheckMargin = 1.25;
// Candidates checked in the first statement of a walk by the database's dates; later ones take four
// times as many, up to the largest.
constexpr size_t kFirstCheck = 256;

using Candidate = RankedCandidate;
using Hit = RankedHit;

// The page order: by score for relevance, then by date, then by id text as SQLite compares it (bytes).
bool precedes(const Hit& a, const Hit& b, LibrarySearchSort sort)
{
    if (sort == LibrarySearchSort::relevance && a.score != b.score)
        return a.score < b.score;
    if (a.createdAt != b.createdAt)
        return sort == LibrarySearchSort::oldest ? a.createdAt < b.createdAt : a.createdAt > b.createdAt;
    return a.screenshotID.toUtf8() < b.screenshotID.toUtf8();
}

qint64 saturatingSum(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

QString rowidList(auto first, auto last, auto rowidOf)
{
    QString list = QStringLiteral("[");
    for (auto it = first; it != last; ++it) {
        if (it != first)
            list += QLatin1Char(',');
        list += QString::number(rowidOf(*it));
    }
    return list + QLatin1Char(']');
}

// The candidates that are in the search view and pass the filter, as hits, in candidate order; one
// statement for the lot.
std::vector<Hit> checkBatch(SqliteConnection& connection, const LibrarySearchFilter& filter,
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
        statement.bind(
            1, rowidList(candidates.begin(), candidates.end(), [](const Candidate& c) { return c.rowid; }));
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

// Rows of the date order looked at in one step of a walk: the first a little more than the page, later
// ones what the share of hits so far says the rest of the page needs, with some to spare, up to this.
constexpr size_t kSmallestWalkStep = 256;
constexpr size_t kLargestWalkStep = 65536;
constexpr double kWalkStepMargin = 1.25;
// A walk projected to cover more than this share of the library is given up: the term is rare enough
// that collecting its matches costs less than walking to them.
constexpr double kWalkGivenUpAtShareOfLibrary = 2;
// Above this many matches, placing a relevance page in memory costs more than checking the best-scored
// matches a batch at a time (a word in most captures: every match would be looked up by its date).
constexpr size_t kLargestPlacedRelevance = 20000;
// Captures walked that cost about as much as collecting one match and placing it by its date (a walked
// capture that matches is checked against the filter through the search view).
constexpr double kWalkStepsPerPlacedMatch = 1;
// Above this spread of rowids per row looked at, a step asks the index row by row instead of by range.
constexpr qint64 kRangeSpreadPerRow = 16;
// Matches per row of the page and term above which the page's match flags and snippets are found by
// looking each row up in the index rather than by stepping through every match (a relevance page of a
// word in most captures spreads over the whole library; one lookup of one term costs about as much as
// stepping over a few hundred matches).
constexpr size_t kMatchesPerLookedUpRow = 256;

// The first `wanted` hits in date order, found by walking the captures of the snapshot in that order
// (from the folded texts' date order) and asking the index which of each step's captures match. Its
// cost follows the page and the term's share of captures, not the number of matches. The hits come
// in page order. The filter (of the search view, without the request's tags) is checked in SQL when it
// has any condition, the tag keys in memory; every capture walked is in the search view, so without
// either the hits carry only their rowids. None when the reading cannot give the order or the tags,
// or the term is rare enough that the walk would cost more.
std::optional<std::vector<Hit>> walkByDate(SqliteConnection& connection, const QString& match,
                                           const LibrarySearchFilter& filter, const QStringList& tagKeys,
                                           const SearchTextReading& reading, bool oldestFirst, qint64 wanted,
                                           SearchCancellation* cancellation)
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
        if (cancellation)
            cancellation->check();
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
                statement.bind(2, rowidList(step.begin(), step.end(), [](qint64 rowid) { return rowid; }));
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
            found = checkBatch(connection, filter, candidates);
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
    const bool ordered = reading.forEachCandidate(connection, {}, oldestFirst, [&](qint64 rowid) {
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

// Matches gone through in rowid order, per wanted hit and more, before the dates are taken not to
// follow the rowids (or the filter to pass too few for the scan to pay); and the most hits wanted that
// such a scan is tried for.
constexpr qint64 kRowidScanPerWantedHit = 8;
constexpr qint64 kRowidScanMargin = 64;
constexpr qint64 kMostHitsScannedByRowid = 20000;

// The matches that can be on the first `wanted` places of a date order, with some more: every hit of
// the snapshot's search view that passes the filter and holds the tag keys, found by going through
// the index's matches in rowid order (down from the highest for newest first) until no match left can
// come before the page's last place. The settled rows tell the newest (oldest) date of the rows not
// yet reached, and captures mostly come in date order, so a page of any term costs about a page of
// matches. Captures changed since the settled rows were made are looked up in the snapshot. None when
// there are no settled rows, when the index holds a row they do not, or when the dates do not follow
// the rowids closely enough for the scan to end soon.
std::optional<std::vector<qint64>> scanByRowid(SqliteConnection& connection, const QString& match,
                                               const LibrarySearchFilter& filter, const QStringList& tagKeys,
                                               const SearchTextReading& reading, bool oldestFirst,
                                               qint64 wanted, SearchCancellation* cancellation)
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
        if (cancellation)
            cancellation->check();
        std::vector<Hit> found;
        if (filtered && !pending.empty()) {
            found = checkBatch(connection, filter, pending);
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
                2, rowidList(changed.begin(), changed.end(), [](qint64 rowid) { return rowid; }));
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

// The hits of the best-scoring candidates, whole groups of equal score at a time, until the page is
// full. Only as much of the candidates is put in order as the page reaches.
std::vector<Hit> hitsByScore(SqliteConnection& connection, const LibrarySearchFilter& filter,
                             std::vector<Candidate>& candidates, qint64 wanted,
                             SearchCancellation* cancellation)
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
        if (cancellation)
            cancellation->check();
        std::vector<Hit> found = checkBatch(connection, filter, batch);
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

// The hits of the candidates in date order, as many as the page needs. Walking the captures newest
// (or oldest) first finds a page of a common term after a few hundred steps, but a rare term's page
// only at the end of the library: the expected work decides between walking and checking them all.
std::vector<Hit> hitsByDate(SqliteConnection& connection, const LibrarySearchFilter& filter,
                            std::vector<Candidate>& candidates, qint64 wanted, LibrarySearchSort sort,
                            SearchCancellation* cancellation)
{
    std::vector<Hit> hits;
    const auto check = [&](std::vector<Candidate>& batch) {
        if (cancellation)
            cancellation->check();
        std::vector<Hit> found = checkBatch(connection, filter, batch);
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

} // namespace

RankedSearch::RankedSearch(SqliteConnection& connection, const LibrarySearchRequest& request, QString match,
                           const LibrarySearchFilter& filter, SearchCancellation* cancellation,
                           const SearchTextReading* reading)
    : m_connection(connection)
    , m_request(request)
    , m_match(std::move(match))
    , m_filter(filter)
    , m_cancellation(cancellation)
    , m_reading(reading)
{}

QList<LibrarySearchResult> RankedSearch::run()
{
    return m_request.limit ? runPage(*m_request.limit) : runWhole();
}

QList<Field> RankedSearch::matchedFields(const SqliteStatement& row, int column)
{
    // The index's columns, in the order hits list their fields.
    static const std::pair<int, Field> kColumns[] = {{0, Field::title},         {2, Field::tags},
                                                     {3, Field::aiDescription}, {4, Field::sourceApp},
                                                     {5, Field::notes},         {1, Field::visibleText}};
    const qint64 matched = row.int64(column);
    QList<Field> fields;
    for (const auto& [index, field] : kColumns) {
        if (matched & (qint64(1) << index))
            fields.append(field);
    }
    return fields;
}

QList<LibrarySearchResult> RankedSearch::runWhole()
{
    const LibrarySearchSort sort = m_request.sort;
    const bool byRelevance = sort == LibrarySearchSort::relevance;
    const QString direction =
        sort == LibrarySearchSort::oldest ? QStringLiteral("ASC") : QStringLiteral("DESC");
    const QString pageOrder =
        byRelevance ? QStringLiteral("score, d.createdAt DESC, d.screenshotID")
                    : QStringLiteral("d.createdAt ") + direction + QStringLiteral(", d.screenshotID");
    const QString finalOrder =
        byRelevance ? QStringLiteral("p.score, p.createdAt DESC, p.screenshotID")
                    : QStringLiteral("p.createdAt ") + direction + QStringLiteral(", p.screenshotID");
    // The score is worked out only when the order uses it.
    const QString score = byRelevance ? relevanceScoreSql() : QStringLiteral("0");
    const QString sql =
        QStringLiteral("WITH page AS MATERIALIZED (SELECT d.rowid, ") + score +
        QStringLiteral(" AS score, d.createdAt, d.screenshotID, d.activeRevisionID "
                       "FROM screenshot_fts JOIN search_documents d ON d.rowid = screenshot_fts.rowid "
                       "WHERE screenshot_fts MATCH ? AND ") +
        m_filter.text + QStringLiteral(" ORDER BY ") + pageOrder +
        QStringLiteral(" LIMIT ? OFFSET ?) SELECT p.screenshotID, p.activeRevisionID, ") + kMatchFlags +
        QStringLiteral(", ") + kExcerpt +
        QStringLiteral(" FROM page p JOIN screenshot_fts ON screenshot_fts.rowid = p.rowid "
                       "WHERE screenshot_fts MATCH ? ORDER BY ") +
        finalOrder;

    SqliteStatement statement = m_connection.prepare(sql);
    statement.bind(1, m_match);
    int next = m_filter.bind(statement, 2);
    statement.bind(next++, m_request.limit.value_or(-1));
    statement.bind(next++, m_request.offset);
    statement.bind(next, m_match);
    QList<LibrarySearchResult> results;
    while (statement.step())
        results.append(decodeSearchResultRow(statement));
    return results;
}

QList<LibrarySearchResult> RankedSearch::runPage(qint64 limit)
{
    const LibrarySearchSort sort = m_request.sort;
    const bool byRelevance = sort == LibrarySearchSort::relevance;
    const auto lookAtCancellation = [&] {
        if (m_cancellation)
            m_cancellation->check();
    };
    const qint64 wanted = saturatingSum(m_request.offset, limit);
    std::vector<Hit> hits;

    // With the folded texts, the request's tags are checked in memory and the rest of the filter in SQL.
    LibrarySearchRequest untagged = m_request;
    untagged.tags.clear();
    QStringList tagKeys;
    for (const QString& tag : m_request.tags)
        tagKeys.append(foldedTagKey(tag));
    // A date-ordered page is found among the matches the rowid order reaches first, or else (a common
    // term) by walking the dates, without collecting every match first.
    std::optional<std::vector<Hit>> page;
    std::optional<std::vector<Hit>> walked;
    if (!byRelevance && m_reading) {
        const bool oldestFirst = sort == LibrarySearchSort::oldest;
        if (const std::optional<std::vector<qint64>> reached =
                scanByRowid(m_connection, m_match, LibrarySearchFilter::of(untagged), tagKeys, *m_reading,
                            oldestFirst, wanted, m_cancellation)) {
            std::vector<Candidate> candidates;
            candidates.reserve(reached->size());
            for (const qint64 rowid : *reached)
                candidates.push_back(Candidate{rowid, 0});
            page =
                placedRankedPage(m_connection, *m_reading, LibrarySearchFilter{QStringLiteral("1 = 1"), {}},
                                 {}, candidates, sort, m_request.offset, wanted, m_cancellation);
        }
        if (!page)
            walked = walkByDate(m_connection, m_match, LibrarySearchFilter::of(untagged), tagKeys, *m_reading,
                                oldestFirst, wanted, m_cancellation);
    }
    size_t matchCount = 0; // every match of the index, when they were collected
    if (walked) {
        // The walk's hits come in page order.
        const auto from = walked->begin() + std::min<qint64>(m_request.offset, qint64(walked->size()));
        const auto to = walked->begin() + std::min<qint64>(wanted, qint64(walked->size()));
        page.emplace(std::make_move_iterator(from), std::make_move_iterator(to));
    } else if (!page) {
        // 1. Every match of the index, with its score when the order needs it.
        std::vector<Candidate> candidates;
        candidates.reserve(1024);
        {
            // The folded texts' token counts spare the score a lookup in the index for every match.
            std::optional<SettledRows> counts;
            if (byRelevance && m_reading)
                counts = m_reading->settledRows(m_connection);
            SqliteStatement statement = m_connection.prepare(
                byRelevance
                    ? QStringLiteral("SELECT rowid, ") + countedRelevanceScoreSql(2) +
                          QStringLiteral(" FROM screenshot_fts WHERE screenshot_fts MATCH ?1")
                    : QStringLiteral("SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ?1"));
            statement.bind(1, m_match);
            if (byRelevance)
                statement.bindPointer(2, counts ? &*counts : nullptr);
            while (statement.step())
                candidates.push_back(Candidate{statement.int64(0), byRelevance ? statement.real(1) : 0});
        }
        if (candidates.empty())
            return {};
        matchCount = candidates.size();
        lookAtCancellation();
        // 2. The page's hits: with the folded texts' dates, the candidates are put in page order in
        //    memory and only as many as the page needs are checked. Otherwise the hits in page order,
        //    at least as many as the page needs (all of them when there are fewer), are checked against
        //    the view and the filter a batch at a time. Ties in the order are kept whole, so the page's
        //    last place is decided among all of them.
        if (m_reading && (!byRelevance || candidates.size() <= kLargestPlacedRelevance))
            page = placedRankedPage(m_connection, *m_reading, LibrarySearchFilter::of(untagged, true),
                                    tagKeys, candidates, sort, m_request.offset, wanted, m_cancellation);
        if (!page)
            hits = byRelevance ? hitsByScore(m_connection, m_filter, candidates, wanted, m_cancellation)
                               : hitsByDate(m_connection, m_filter, candidates, wanted, sort, m_cancellation);
    }
    if (!page) {
        std::stable_sort(hits.begin(), hits.end(),
                         [&](const Hit& a, const Hit& b) { return precedes(a, b, sort); });
        const auto from = hits.begin() + std::min<qint64>(m_request.offset, qint64(hits.size()));
        const auto to = hits.begin() + std::min<qint64>(wanted, qint64(hits.size()));
        page.emplace(std::make_move_iterator(from), std::make_move_iterator(to));
    }
    lookAtCancellation();

    // 3. The page, with the ids, match flags and snippet of its rows only.
    const auto first = page->cbegin();
    const auto last = page->cend();
    if (first == last)
        return {};
    QStringList pageRowids;
    qint64 lowest = first->rowid;
    qint64 highest = first->rowid;
    for (auto it = first; it != last; ++it) {
        pageRowids.append(QString::number(it->rowid));
        lowest = std::min(lowest, it->rowid);
        highest = std::max(highest, it->rowid);
    }
    // The page's ids are read with its details: only the search view's own hits carry them.
    struct Detail {
        QString screenshotID, activeRevisionID;
        QList<Field> fields;
        QString excerpt;
    };
    QHash<qint64, Detail> details;
    details.reserve(pageRowids.size());
    {
        // Either each row of the page is looked up in the index, or the rowid range keeps the index to
        // the page's stretch and the unary plus makes the page list a filter on that stretch.
        const QString rowids = QLatin1Char('[') + pageRowids.join(QLatin1Char(',')) + QLatin1Char(']');
        const size_t terms =
            size_t(std::max<qsizetype>(LibrarySearchQuery(m_request.query).terms().size(), 1));
        const bool lookedUp = matchCount > kMatchesPerLookedUpRow * terms * size_t(pageRowids.size());
        SqliteStatement statement = m_connection.prepare(
            QStringLiteral("SELECT screenshot_fts.rowid, s.id, s.activeRevisionID, ") + kMatchFlags +
            QStringLiteral(", ") + kExcerpt +
            (lookedUp ? QStringLiteral(" FROM json_each(?1) page CROSS JOIN screenshot_fts ON "
                                       "screenshot_fts.rowid = page.value CROSS JOIN screenshots s ON "
                                       "s.rowid = screenshot_fts.rowid WHERE screenshot_fts MATCH ?2")
                      : QStringLiteral(" FROM screenshot_fts CROSS JOIN screenshots s ON s.rowid = "
                                       "screenshot_fts.rowid WHERE screenshot_fts MATCH ?2 AND "
                                       "screenshot_fts.rowid BETWEEN ?3 AND ?4 AND +screenshot_fts.rowid IN "
                                       "(SELECT value FROM json_each(?1))")));
        statement.bind(1, rowids).bind(2, m_match);
        if (!lookedUp)
            statement.bind(3, lowest).bind(4, highest);
        while (statement.step())
            details.insert(statement.int64(0), Detail{statement.text(1), statement.text(2),
                                                      matchedFields(statement, 3), statement.text(4)});
    }
    QList<LibrarySearchResult> results;
    results.reserve(pageRowids.size());
    for (auto it = first; it != last; ++it) {
        // Every hit is a match of this same snapshot, so its details are there.
        Detail detail = details.take(it->rowid);
        results.append(LibrarySearchResult(std::move(detail.screenshotID), std::move(detail.activeRevisionID),
                                           std::move(detail.fields), std::move(detail.excerpt)));
    }
    return results;
}

} // namespace tessary
