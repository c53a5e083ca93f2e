/*
 * Chooses how a library search is answered and runs it on one connection. The trash always goes to
 * a plain scan; otherwise a query the full-text index can express is ranked first, and the search
 * view is scanned when there is no such expression or no ranked hit. That scan tries the folded
 * texts first if a reading is given and falls back to reading the filtered rows in full. The same
 * filter and normalized request serve every path, and a stop request ends the work by a check
 * between steps or by interrupting the running statement.
 */
#include "core/library/search/LibrarySearch.h"

#include "core/library/search/IndexedScan.h"
#include "core/library/search/LibrarySearchFilter.h"
#include "core/library/search/LibrarySearchQuery.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/MatchDetails.h"
#include "core/library/search/RankedSearch.h"
#include "core/library/search/RelevanceScore.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QStringList>
#include <stop_token>
#include <utility>

namespace tessary {
namespace {

// The trash is never in the full-text index; it is scanned through the same columns as the search view,
// except that recordings' recognised text and AI text are searched too.
const QString kTrashSource = QStringLiteral(
    "(SELECT s.id AS screenshotID, s.activeRevisionID, s.createdAt, s.favorite, s.category, s.mediaKind, "
    "s.captureSource, "
    "s.sourceApps || ' ' || coalesce(json_extract(r.aiJSON, '$.source_app'), '') AS sourceApps, "
    "s.title, s.notes, "
    "CASE WHEN r.ocrState = 'complete' THEN r.ocrText ELSE '' END AS ocrText, "
    "(SELECT group_concat(value, ' ') FROM json_each(s.tags)) AS tags, "
    "trim(r.aiSummary"
    " || ' ' || coalesce(json_extract(r.aiJSON, '$.file_name'), '')"
    " || ' ' || coalesce(json_extract(r.aiJSON, '$.source_url'), '')"
    " || ' ' || coalesce((SELECT group_concat(value, ' ') FROM json_each(r.aiJSON, '$.entities')), '')"
    " || ' ' || coalesce((SELECT group_concat(json_extract(value, '$.key') || ' ' || "
    "json_extract(value, '$.value'), ' ') FROM json_each(r.aiJSON, '$.metadata')), '')) AS aiSummary "
    "FROM screenshots s JOIN revisions r ON r.id = s.activeRevisionID AND r.screenshotID = s.id "
    "WHERE s.trashedAt IS NOT NULL)");
const QString kSearchView = QStringLiteral("search_documents");

// Where a scanned row's columns stand. The search view starts with rowid; the trash source has none.
struct ScanColumns {
    // Needed because scan selects * and reads by position, so these numbers must follow any change
    // to the column order of their source.
    int screenshotID, activeRevisionID, sourceApps, title, notes, ocrText, tags, aiSummary;
};
constexpr ScanColumns kViewColumns{1, 2, 8, 9, 10, 11, 12, 13};
// Positions in the select list of kTrashSource: createdAt, favorite, category, mediaKind and
// captureSource take 2 to 6, so sourceApps stands at 7.
constexpr ScanColumns kTrashColumns{0, 1, 7, 8, 9, 10, 11, 12};

// Walks the filtered rows of the source in date order and tests each one here, not in SQL, so
// offset and limit must be counted here as well. The source is put in front of the alias d, which
// the filter's conditions refer to.
QList<LibrarySearchResult> scan(SqliteConnection& connection, const QString& source,
                                const ScanColumns& columns, const LibrarySearchFilter& filter,
                                const QString& direction, const LibrarySearchQuery& query,
                                const LibrarySearchRequest& request, std::stop_token stop)
{
    QList<LibrarySearchResult> results;
    // A text of quotes only is not blank yet has no terms: nothing can match it.
    if (!query.isEmpty() && query.terms().isEmpty())
        return results;

    // Items of the same moment are ordered by screenshotID, so their order is fixed and
    // consecutive pages neither repeat nor lose one.
    SqliteStatement statement = connection.prepare(
        QStringLiteral("SELECT * FROM ") + source + QStringLiteral(" d WHERE ") + filter.text +
        QStringLiteral(" ORDER BY d.createdAt ") + direction + QStringLiteral(", d.screenshotID"));
    filter.bind(statement, 1);
    qint64 matching = 0;
    while (statement.step()) {
        throwIfStopped(stop);
        // A blank query takes every filtered row, with no matched fields and no excerpt; the texts
        // are not even read.
        if (query.isEmpty()) {
            if (matching++ < request.offset)
                continue;
            results.append(LibrarySearchResult(statement.text(columns.screenshotID),
                                               statement.text(columns.activeRevisionID), {}, QString()));
        } else {
            const QString title = statement.text(columns.title);
            const QString ocrText = statement.text(columns.ocrText);
            const QString tags = statement.text(columns.tags); // NULL reads as ""
            const QString aiSummary = statement.text(columns.aiSummary);
            const QString sourceApps = statement.text(columns.sourceApps);
            const QString notes = statement.text(columns.notes);
            if (!query.matches(title, ocrText, tags, aiSummary, sourceApps, notes))
                continue;
            // Counted after the test, so the offset skips matches and not rows.
            if (matching++ < request.offset)
                continue;
            results.append(query.evaluate(statement.text(columns.screenshotID),
                                          statement.text(columns.activeRevisionID), title, ocrText, tags,
                                          aiSummary, sourceApps, notes));
        }
        // Checked after an item was added, which fits a limit of at least 1, as the normalized
        // request has.
        if (request.limit && results.size() >= *request.limit)
            break;
    }
    return results;
}

// Tells whether the index holds any hit that passes the filter, whatever the page. EXISTS stops at
// the first one, so this costs less than ranking.
bool indexMatchesAnything(SqliteConnection& connection, const QString& match,
                          const LibrarySearchFilter& filter)
{
    SqliteStatement statement = connection.prepare(
        QStringLiteral("SELECT EXISTS(SELECT 1 FROM screenshot_fts JOIN search_documents d ON d.rowid = "
                       "screenshot_fts.rowid WHERE screenshot_fts MATCH ? AND ") +
        filter.text + QStringLiteral(")"));
    statement.bind(1, match);
    // The match expression is parameter 1 and stands before the filter in the text, so the
    // filter's values start at 2.
    filter.bind(statement, 2);
    return statement.step() && statement.boolean(0);
}

QList<LibrarySearchResult> search(const LibrarySearchRequest& request, SqliteConnection& connection,
                                  std::stop_token stop, const SearchTextReading* reading)
{
    const LibrarySearchQuery query(request.query);
    // Built without tagsOnTheRow, so tag conditions look the capture up by d.screenshotID, which
    // both the trash source and the search view have.
    const LibrarySearchFilter filter = LibrarySearchFilter::of(request);
    const QString direction =
        request.sort == LibrarySearchSort::oldest ? QStringLiteral("ASC") : QStringLiteral("DESC");

    // Comes before the full-text path because the index holds nothing from the trash.
    if (request.trashOnly)
        return scan(connection, kTrashSource, kTrashColumns, filter, direction, query, request, stop);
    const auto scanView = [&] {
        // A query without terms gives the folded texts nothing to narrow by, so it goes straight
        // to the full scan, as does a reading that answers none.
        if (reading && !query.terms().isEmpty()) {
            if (std::optional<QList<LibrarySearchResult>> results =
                    indexedScan(connection, *reading, filter, query, request, stop))
                return *results;
        }
        return scan(connection, kSearchView, kViewColumns, filter, direction, query, request, stop);
    };
    const std::optional<QString> match = query.ftsMatchExpression();
    // No expression means no terms at all, or a term without any letter, mark or digit; only a
    // scan can answer those.
    if (!match)
        return scanView();

    const QList<LibrarySearchResult> results =
        RankedSearch(connection, request, *match, filter, stop, reading).run();
    // Checked before the empty answer is judged, so that a stopped search does not go on to a
    // scan.
    throwIfStopped(stop);
    if (!results.isEmpty())
        return results;
    // With 30 ranked hits and an offset of 40 the page is empty although the index does match.
    // Scanning then would continue a ranked list with items in date order, so the empty page is
    // the answer. At offset 0 an empty page already means no hit, and the check is spared.
    if (request.offset > 0 && indexMatchesAnything(connection, *match, filter))
        return results; // the page lies beyond the last ranked hit
    return scanView();
}

} // namespace

QList<LibrarySearchResult> runLibrarySearch(const LibrarySearchRequest& request, SqliteConnection& connection,
                                            std::stop_token stop, const SearchTextReading* reading)
{
    throwIfStopped(stop);
    // Interrupts the statement running when the stop comes. It ends with the search and waits for an
    // interrupt under way, so the connection never goes back to the pool while it is interrupted.
    const std::stop_callback interrupt(stop, [&connection] { connection.interrupt(); });
    // Registered on this connection before the search prepares its statements.
    registerMatchDetails(connection);
    registerRelevanceScore(connection);
    // The callback above holds its own link to the stop state, so moving the token away does not
    // disconnect it.
    return search(request.normalized(), connection, std::move(stop), reading);
}

// Relies on the column order of the ranked query: both ids at 0 and 1, the matched bits at 2 and
// the excerpt at 3.
LibrarySearchResult decodeSearchResultRow(const SqliteStatement& row)
{
    return LibrarySearchResult(row.text(0), row.text(1), RankedSearch::matchedFields(row, 2), row.text(3));
}

} // namespace tessary
