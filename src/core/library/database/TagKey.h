#pragma once

#include <QString>
#include <QStringView>

namespace tessary {

class SqliteConnection;

// The comparison key of a tag: trimmed of white space and line breaks, then folded so that case and
// diacritics do not matter ("  Café " and "CAFE" both give "cafe"). Tag filters, tag search and tag
// completion compare tags by this key, in memory and in SQL alike.
QString foldedTagKey(QStringView tag);

// Registers foldedTagKey as the SQL function tessary_tag_key(value) on a connection: text as it is,
// a blob as UTF-8 (empty when not valid UTF-8), NULL and numbers as the empty text.
void registerTagKeyFunction(SqliteConnection& connection);

} // namespace tessary
