#pragma once

namespace tessary {

class SqliteConnection;

// Where a row of a full-text query matched, and its excerpt, as auxiliary functions of the index that
// do less work than highlight() and snippet() for the same answers:
// - tessary_matched(screenshot_fts) has bit (1 << column) set for each column that holds a match of
//   the query (that highlighting would change), read from the row's matches without reading its text;
// - tessary_excerpt(screenshot_fts) is snippet(screenshot_fts, -1, '', '', '…', 24): the best
//   24-token passage of the best-matching column, "…" where text was left out. Only the columns that
//   hold a match are read and split into tokens, and each only as far as a passage can reach; the
//   index's count of a column's tokens is read only where that split does not tell it.
// Registered once per connection; later calls do nothing.
void registerMatchDetails(SqliteConnection& connection);

} // namespace tessary
