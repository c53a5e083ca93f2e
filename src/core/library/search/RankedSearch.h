#pragma once

#include "core/library/search/LibrarySearchResult.h"

#include <QList>
#include <QString>

namespace tessary {

struct LibrarySearchRequest;
class SearchCancellation;
class SqliteConnection;
class SqliteStatement;
struct LibrarySearchFilter;

// The page of a search that the full-text index answers: items that match the MATCH text and pass the
// filter, ordered by date, or by weighted bm25 score with ties to the newer item and then the smaller id.
// Each hit carries the fields that matched and the index's snippet of its best-matching column.
//
// A request without a limit is answered by one statement that joins every match to the search view and
// sorts them. A page is answered in steps that give the same rows in the same order but touch far fewer
// of them: the matching rowids (and their scores, for relevance) come straight from the index; they are
// checked against the view and the filter one by one in page order (walking the date index when the
// term is common, so a page of a term in most captures looks at little more than a page of captures);
// and only the rows of the page get their match flags and snippet.
class RankedSearch {
public:
    RankedSearch(SqliteConnection& connection, const LibrarySearchRequest& request, QString match,
                 const LibrarySearchFilter& filter, SearchCancellation* cancellation);

    // Empty when no item on the requested page matches through the index.
    QList<LibrarySearchResult> run();

    // Match flags in the order title, recognised text, tags, AI text, source applications, notes, from
    // column firstFlag on, listed in the order hits show them (recognised text last).
    static QList<LibrarySearchResult::Field> matchedFields(const SqliteStatement& row, int firstFlag);

private:
    QList<LibrarySearchResult> runWhole();
    QList<LibrarySearchResult> runPage(qint64 limit);

    SqliteConnection& m_connection;
    const LibrarySearchRequest& m_request;
    QString m_match;
    const LibrarySearchFilter& m_filter;
    SearchCancellation* m_cancellation;
};

} // namespace tessary
