#pragma once

#include "core/library/search/LibrarySearchResult.h"

#include <QList>
#include <QString>
#include <stop_token>

namespace tessary {

struct LibrarySearchRequest;
class SearchTextReading;
class SqliteConnection;
class SqliteStatement;
struct LibrarySearchFilter;

// The page of a search that the full-text index answers: items that match the MATCH text and pass the
// filter, ordered by date, or by weighted bm25 score with ties to the newer item and then the smaller id.
// Each hit carries the fields that matched and the index's snippet of its best-matching column.
//
// A request without a limit is answered by one statement that joins every match to the search view and
// sorts them. A page is answered in steps that give the same rows in the same order but touch far fewer
// of them. By date, with the folded texts at hand, the matches are gone through in rowid order until
// the settled dates show that none left can come before the page's end; captures mostly come in date
// order, so that costs about a page. Where the dates do not follow the rowids, the captures are walked
// in date order a step at a time and the index is asked which of each step match, so a page of a term
// in most captures costs about a page. Otherwise (and for relevance) the matching rowids, with their scores,
// come straight from the index; with the folded texts they are put in page order by the folded texts' dates
// in memory (PlacedRankedPage), else checked against the view and the filter in page order, a batch per
// statement. Only the rows of the page get their match flags and snippet.
class RankedSearch {
public:
    // With a reading of the folded texts, a date-ordered page of a common term walks their date order.
    RankedSearch(SqliteConnection& connection, const LibrarySearchRequest& request, QString match,
                 const LibrarySearchFilter& filter, std::stop_token stop,
                 const SearchTextReading* reading = nullptr);

    // Empty when no item on the requested page matches through the index.
    QList<LibrarySearchResult> run();

    // The fields of the index's columns that hold a match, from the row's column of tessary_matched()
    // bits (title, recognised text, tags, AI text, source applications, notes), listed in the order
    // hits show them (recognised text last).
    static QList<LibrarySearchResult::Field> matchedFields(const SqliteStatement& row, int column);

private:
    QList<LibrarySearchResult> runWhole();
    QList<LibrarySearchResult> runPage(qint64 limit);

    SqliteConnection& m_connection;
    const LibrarySearchRequest& m_request;
    QString m_match;
    const LibrarySearchFilter& m_filter;
    std::stop_token m_stop;
    const SearchTextReading* m_reading;
};

} // namespace tessary
