#pragma once

#include "core/library/search/DateInterval.h"
#include "core/library/search/LibrarySearchSort.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tessary {

// One page of a library search as the library model asks for it; the next page repeats the request
// with a larger offset.
class LibrarySearchRequest {
public:
    // A given limit below 1 becomes 1 and an offset below 0 becomes 0; everything else is kept.
    LibrarySearchRequest(QString query, bool favoritesOnly, std::optional<DateInterval> dateInterval,
                         std::optional<QString> category, std::optional<QString> mediaKind,
                         std::optional<QString> sourceApplicationID, std::optional<qint64> limit,
                         qint64 offset, bool trashOnly, QStringList tags, LibrarySearchSort sort);

    // The search text as typed.
    const QString& query() const { return m_query; }
    bool favoritesOnly() const { return m_favoritesOnly; }
    const std::optional<DateInterval>& dateInterval() const { return m_dateInterval; }
    const std::optional<QString>& category() const { return m_category; }
    const std::optional<QString>& mediaKind() const { return m_mediaKind; }
    // Bundle identifier, or the name of an application that has none.
    const std::optional<QString>& sourceApplicationID() const { return m_sourceApplicationID; }
    // None means no bound.
    const std::optional<qint64>& limit() const { return m_limit; }
    qint64 offset() const { return m_offset; }
    bool trashOnly() const { return m_trashOnly; }
    const QStringList& tags() const { return m_tags; }
    LibrarySearchSort sort() const { return m_sort; }

    friend bool operator==(const LibrarySearchRequest&, const LibrarySearchRequest&) = default;

private:
    QString m_query;
    bool m_favoritesOnly;
    std::optional<DateInterval> m_dateInterval;
    std::optional<QString> m_category;
    std::optional<QString> m_mediaKind;
    std::optional<QString> m_sourceApplicationID;
    std::optional<qint64> m_limit;
    qint64 m_offset;
    bool m_trashOnly;
    QStringList m_tags;
    LibrarySearchSort m_sort;
};

} // namespace tessary
