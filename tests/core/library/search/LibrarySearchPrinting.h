/*
 * Supplies PrintTo overloads that GoogleTest finds by argument-dependent lookup, as they share the
 * namespace of the types they print.
 */
#pragma once

#include "core/library/search/LibrarySearchResult.h"

#include <QStringList>
#include <ostream>

// Readable failure messages for search hits in GoogleTest assertions.
namespace tessary {

inline void PrintTo(const LibrarySearchResult::Field& field, std::ostream* out)
{
    *out << field.rawValue().toStdString();
}

// A hit prints in a form like ID [Title, Notes] "key notes"; without matched fields the brackets
// stay empty.
inline void PrintTo(const LibrarySearchResult& result, std::ostream* out)
{
    QStringList fields;
    for (LibrarySearchResult::Field field : result.matchedFields())
        fields.append(field.rawValue());
    *out << result.id().toStdString() << " [" << fields.join(QLatin1String(", ")).toStdString() << "] \""
         << result.excerpt().toStdString() << '"';
}

} // namespace tessary
