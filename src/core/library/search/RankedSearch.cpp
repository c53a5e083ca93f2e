#include "core/library/search/RankedSearch.h"

#include "core/library/database/TagKey.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchFilter.h"
#include "core/library/search/LibrarySearchQuery.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/PlacedRankedPage.h"
#include "core/library/search/RankedDateScan.h"
#include "core/library/search/RankedHitChecks.h"
#include "core/library/search/RelevanceScore.h"
#include "core/library/search/SearchTextReading.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace tessary {
namespace {

using Field = LibrarySearchResult::Field;

// A column holds a match when highlighting it would change it; the excerpt is the index's snippet of
// the best-matching column (MatchDetails gives both with less work than highlight() and snippet()).
const QString kMatchFlags = QStringLiteral("tessary_matched(screenshot_fts) AS matchedColumns");
const QString kExcerpt = QStringLiteral("tessary_excerpt(screenshot_fts) AS excerpt");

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

// Above this many matches, placing a relevance page in memory costs more than checking the best-scored
// matches a batch at a time (a word in most captures: every match would be looked up by its date).
constexpr size_t kLargestPlacedRelevance = 20000;
// Matches per row of the page and term above which the page's match flags and snippets are found by
// looking each row up in the index rather than by stepping through every match (a relevance page of a
// word in most captures spreads over the whole library; one lookup of one term costs about as much as
// stepping over a few hundred matches).
constexpr size_t kMatchesPerLookedUpRow = 256;

} // namespace

RankedSearch::RankedSearch(SqliteConnection& connection, const LibrarySearchRequest& request, QString match,
                           const LibrarySearchFilter& filter, std::stop_token stop,
                           const SearchTextReading* reading)
    : m_connection(connection)
    , m_request(request)
    , m_match(std::move(match))
    , m_filter(filter)
    , m_stop(std::move(stop))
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
    const auto lookAtCancellation = [&] { throwIfStopped(m_stop); };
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
                scanRankedByRowid(m_connection, m_match, LibrarySearchFilter::of(untagged), tagKeys,
                                  *m_reading, oldestFirst, wanted, m_stop)) {
            std::vector<Candidate> candidates;
            candidates.reserve(reached->size());
            for (const qint64 rowid : *reached)
                candidates.push_back(Candidate{rowid, 0});
            page =
                placedRankedPage(m_connection, *m_reading, LibrarySearchFilter{QStringLiteral("1 = 1"), {}},
                                 {}, candidates, sort, m_request.offset, wanted, m_stop);
        }
        if (!page)
            walked = walkRankedByDate(m_connection, m_match, LibrarySearchFilter::of(untagged), tagKeys,
                                      *m_reading, oldestFirst, wanted, m_stop);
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
                                    tagKeys, candidates, sort, m_request.offset, wanted, m_stop);
        if (!page)
            hits = byRelevance ? rankedHitsByScore(m_connection, m_filter, candidates, wanted, m_stop)
                               : rankedHitsByDate(m_connection, m_filter, candidates, wanted, sort, m_stop);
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
