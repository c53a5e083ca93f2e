#include "core/library/search/RankedSearch.h"

#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchFilter.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/SearchCancellation.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace tessary {
namespace {

using Field = LibrarySearchResult::Field;

const QString kScore = QStringLiteral("bm25(screenshot_fts, 8.0, 1.0, 6.0, 2.0, 6.0, 4.0)");

// A column holds a match when highlighting it changes it.
const QString kMatchFlags = QStringLiteral(
    "highlight(screenshot_fts, 0, char(1), char(2)) != screenshot_fts.title AS titleMatch, "
    "highlight(screenshot_fts, 1, char(1), char(2)) != screenshot_fts.ocrText AS textMatch, "
    "highlight(screenshot_fts, 2, char(1), char(2)) != screenshot_fts.tags AS tagMatch, "
    "highlight(screenshot_fts, 3, char(1), char(2)) != screenshot_fts.aiSummary AS aiMatch, "
    "highlight(screenshot_fts, 4, char(1), char(2)) != screenshot_fts.sourceApps AS sourceMatch, "
    "highlight(screenshot_fts, 5, char(1), char(2)) != screenshot_fts.notes AS notesMatch");
const QString kExcerpt = QStringLiteral("snippet(screenshot_fts, -1, '', '', '\u2026', 24) AS excerpt");

// How much cheaper one step along the date index is than checking one match against the view and the
// filter; decides when walking the captures by date beats checking every match.
constexpr double kWalkStepsPerCheck = 10;
// Checks between two looks at the cancellation flag, outside any running statement.
constexpr size_t kChecksPerCancellationLook = 64;

struct Candidate {
    qint64 rowid;
    double score;
};

// A match that passed the view and the filter, with what the page order needs.
struct Hit {
    qint64 rowid;
    double score;
    double createdAt;
    QString screenshotID;
    QString activeRevisionID;
};

// The page order: by score for relevance, then by date, then by id text as SQLite compares it (bytes).
bool precedes(const Hit& a, const Hit& b, LibrarySearchSort sort)
{
    if (sort == LibrarySearchSort::relevance && a.score != b.score)
        return a.score < b.score;
    if (a.createdAt != b.createdAt)
        return sort == LibrarySearchSort::oldest ? a.createdAt < b.createdAt : a.createdAt > b.createdAt;
    return a.screenshotID.toUtf8() < b.screenshotID.toUtf8();
}

// One match checked against the search view and the filter: the view leaves out trashed items and items
// whose active revision is missing.
class HitCheck {
public:
    HitCheck(SqliteConnection& connection, const LibrarySearchFilter& filter)
        : m_statement(connection.prepare(
              QStringLiteral("SELECT d.createdAt, d.screenshotID, d.activeRevisionID FROM search_documents d "
                             "WHERE d.rowid = ? AND ") +
              filter.text))
        , m_filter(filter)
    {}

    std::optional<Hit> operator()(const Candidate& candidate)
    {
        m_statement.reset();
        m_statement.bind(1, candidate.rowid);
        m_filter.bind(m_statement, 2);
        if (!m_statement.step())
            return std::nullopt;
        return Hit{candidate.rowid, candidate.score, m_statement.real(0), m_statement.text(1),
                   m_statement.text(2)};
    }

private:
    SqliteStatement m_statement;
    const LibrarySearchFilter& m_filter;
};

qint64 saturatingSum(qint64 a, qint64 b)
{
    return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

} // namespace

RankedSearch::RankedSearch(SqliteConnection& connection, const LibrarySearchRequest& request, QString match,
                           const LibrarySearchFilter& filter, SearchCancellation* cancellation)
    : m_connection(connection)
    , m_request(request)
    , m_match(std::move(match))
    , m_filter(filter)
    , m_cancellation(cancellation)
{}

QList<LibrarySearchResult> RankedSearch::run()
{
    return m_request.limit ? runPage(*m_request.limit) : runWhole();
}

QList<Field> RankedSearch::matchedFields(const SqliteStatement& row, int firstFlag)
{
    // Offsets of the flags from firstFlag, in the order hits list their fields.
    static const std::pair<int, Field> kFlags[] = {{0, Field::title},         {2, Field::tags},
                                                   {3, Field::aiDescription}, {4, Field::sourceApp},
                                                   {5, Field::notes},         {1, Field::visibleText}};
    QList<Field> fields;
    for (const auto& [offset, field] : kFlags) {
        if (row.boolean(firstFlag + offset))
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
    const QString score = byRelevance ? kScore : QStringLiteral("0");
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

    // 1. Every match of the index, with its score when the order needs it.
    std::vector<Candidate> candidates;
    candidates.reserve(1024);
    {
        SqliteStatement statement = m_connection.prepare(
            byRelevance ? QStringLiteral("SELECT rowid, ") + kScore +
                              QStringLiteral(" FROM screenshot_fts WHERE screenshot_fts MATCH ?")
                        : QStringLiteral("SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ?"));
        statement.bind(1, m_match);
        while (statement.step())
            candidates.push_back(Candidate{statement.int64(0), byRelevance ? statement.real(1) : 0});
    }
    if (candidates.empty())
        return {};

    // 2. The hits in page order, at least as many as the page needs (all of them when there are fewer).
    //    Ties in the order are kept whole, so the page's last place is decided among all of them.
    const qint64 wanted = saturatingSum(m_request.offset, limit);
    const auto enough = [&](const std::vector<Hit>& hits) { return qint64(hits.size()) >= wanted; };
    HitCheck check(m_connection, m_filter);
    std::vector<Hit> hits;
    const auto checkAll = [&](auto first, auto last, bool stopWhenEnough) {
        for (auto it = first; it != last; ++it) {
            const size_t index = size_t(it - first);
            if (index % kChecksPerCancellationLook == 0)
                lookAtCancellation();
            if (std::optional<Hit> hit = check(*it))
                hits.push_back(std::move(*hit));
        }
        return !(stopWhenEnough && enough(hits));
    };

    if (byRelevance) {
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
        for (auto group = candidates.begin(); group != candidates.end();) {
            const auto groupEnd = std::find_if(group, candidates.end(),
                                               [&](const Candidate& c) { return c.score != group->score; });
            if (!checkAll(group, groupEnd, true))
                break;
            group = groupEnd;
        }
    } else {
        // Walking the captures newest (or oldest) first finds a page of a common term after a few hundred
        // steps, but a rare term's page only at the end of the library: compare the expected work.
        const double libraryRows = double(
            m_connection.scalarInt64(QStringLiteral("SELECT max(rowid) FROM screenshots")).value_or(0));
        const double matches = double(candidates.size());
        const bool walk = double(wanted) * libraryRows < kWalkStepsPerCheck * matches * matches;
        if (walk) {
            // The index hands out rowids in ascending order already.
            const auto byRowid = [](const Candidate& a, const Candidate& b) { return a.rowid < b.rowid; };
            if (!std::is_sorted(candidates.begin(), candidates.end(), byRowid))
                std::sort(candidates.begin(), candidates.end(), byRowid);
            // Equal dates come in descending id order when walking oldest first; the sort below puts them
            // right, and the walk goes on until the date changes.
            SqliteStatement walker = m_connection.prepare(
                sort == LibrarySearchSort::oldest
                    ? QStringLiteral("SELECT rowid, createdAt FROM screenshots ORDER BY createdAt, id DESC")
                    : QStringLiteral("SELECT rowid, createdAt FROM screenshots ORDER BY createdAt DESC, id"));
            size_t checked = 0;
            while (walker.step()) {
                const qint64 rowid = walker.int64(0);
                if (!std::binary_search(candidates.begin(), candidates.end(), Candidate{rowid, 0}, byRowid))
                    continue;
                if (enough(hits) && walker.real(1) != hits.back().createdAt)
                    break;
                if (checked++ % kChecksPerCancellationLook == 0)
                    lookAtCancellation();
                if (std::optional<Hit> hit = check(Candidate{rowid, 0}))
                    hits.push_back(std::move(*hit));
            }
        } else {
            checkAll(candidates.begin(), candidates.end(), false);
        }
    }
    std::stable_sort(hits.begin(), hits.end(),
                     [&](const Hit& a, const Hit& b) { return precedes(a, b, sort); });
    lookAtCancellation();

    // 3. The page, with the match flags and snippet of its rows only.
    const auto first = hits.begin() + std::min<qint64>(m_request.offset, qint64(hits.size()));
    const auto last = hits.begin() + std::min<qint64>(wanted, qint64(hits.size()));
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
    struct Detail {
        QList<Field> fields;
        QString excerpt;
    };
    QHash<qint64, Detail> details;
    {
        // The rowid range keeps the index to the page's stretch; the unary plus makes the page list a
        // filter on that stretch rather than one index lookup per row.
        SqliteStatement statement = m_connection.prepare(
            QStringLiteral("SELECT screenshot_fts.rowid, ") + kMatchFlags + QStringLiteral(", ") + kExcerpt +
            QStringLiteral(
                " FROM screenshot_fts WHERE screenshot_fts MATCH ? AND screenshot_fts.rowid BETWEEN ? "
                "AND ? AND +screenshot_fts.rowid IN (SELECT value FROM json_each(?))"));
        statement.bindAll(m_match, lowest, highest,
                          QLatin1Char('[') + pageRowids.join(QLatin1Char(',')) + QLatin1Char(']'));
        while (statement.step())
            details.insert(statement.int64(0), Detail{matchedFields(statement, 1), statement.text(7)});
    }
    QList<LibrarySearchResult> results;
    for (auto it = first; it != last; ++it) {
        // Every hit is a match of this same snapshot, so its details are there.
        const Detail detail = details.value(it->rowid);
        results.append(
            LibrarySearchResult(it->screenshotID, it->activeRevisionID, detail.fields, detail.excerpt));
    }
    return results;
}

} // namespace tessary
