#include "core/library/search/LibrarySearchRequest.h"

#include <algorithm>

namespace tessary {

LibrarySearchRequest::LibrarySearchRequest(QString query, bool favoritesOnly,
                                           std::optional<DateInterval> dateInterval,
                                           std::optional<QString> category, std::optional<QString> mediaKind,
                                           std::optional<QString> sourceApplicationID,
                                           std::optional<qint64> limit, qint64 offset, bool trashOnly,
                                           QStringList tags, LibrarySearchSort sort)
    : m_query(std::move(query))
    , m_favoritesOnly(favoritesOnly)
    , m_dateInterval(dateInterval)
    , m_category(std::move(category))
    , m_mediaKind(std::move(mediaKind))
    , m_sourceApplicationID(std::move(sourceApplicationID))
    , m_limit(limit ? std::optional<qint64>(std::max<qint64>(*limit, 1)) : std::nullopt)
    , m_offset(std::max<qint64>(offset, 0))
    , m_trashOnly(trashOnly)
    , m_tags(std::move(tags))
    , m_sort(sort)
{}

} // namespace tessary
