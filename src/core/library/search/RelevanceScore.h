#pragma once

#include <QString>

namespace tessary {

class SqliteConnection;

// The relevance of a row of a full-text query: the index's bm25() over its columns with the weights
// below (a lower score is more relevant).
//
// tessary_relevance(screenshot_fts, counts) gives exactly what bm25() gives, but takes each row's
// token count from `counts` (an SettledRows bound with SqliteStatement::bindPointer) where it
// holds the row, instead of reading the row's size record from the index. That lookup is most of
// bm25()'s work; without counts (NULL) every row's record is read, as bm25() does.
QString relevanceScoreSql();                           // bm25(screenshot_fts, <weights>)
QString countedRelevanceScoreSql(int countsParameter); // tessary_relevance(screenshot_fts, ?N)

// Registered once per connection; later calls do nothing.
void registerRelevanceScore(SqliteConnection& connection);

} // namespace tessary
