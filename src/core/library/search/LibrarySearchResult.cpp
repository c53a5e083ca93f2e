/*
 * Builds a hit by moving its by-value arguments into the members, so passing temporaries copies no
 * text or list.
 */
#include "core/library/search/LibrarySearchResult.h"

namespace tessary {

LibrarySearchResult::LibrarySearchResult(QString id, QString revisionID, QList<Field> matchedFields,
                                         QString excerpt)
    : m_id(std::move(id))
    , m_revisionID(std::move(revisionID))
    , m_matchedFields(std::move(matchedFields))
    , m_excerpt(std::move(excerpt))
{}

} // namespace tessary
