#pragma once

#include "core/library/MediaKind.h"
#include "core/library/search/DateInterval.h"
#include "core/library/search/LibrarySearchSort.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace tessary {

// One page of a library search as the library model asks for it; the next page repeats the request
// with a larger offset. A request left at its defaults asks for everything outside the trash, newest
// first, without a bound. Every field has an initialiser, so a designated initialiser may leave any of
// them out.
struct LibrarySearchRequest {
    // The search text as typed.
    QString query{};
    bool favoritesOnly = false;
    std::optional<DateInterval> dateInterval{};
    std::optional<QString> category{};
    std::optional<MediaKind> mediaKind{};
    // Bundle identifier, or the name of an application that has none.
    std::optional<QString> sourceApplicationID{};
    // None means no bound.
    std::optional<qint64> limit{};
    qint64 offset = 0;
    bool trashOnly = false;
    QStringList tags{};
    LibrarySearchSort sort = LibrarySearchSort::newest;

    // The request every search runs: a limit below 1 becomes 1 and an offset below 0 becomes 0;
    // everything else is kept.
    LibrarySearchRequest normalized() const;

    friend bool operator==(const LibrarySearchRequest&, const LibrarySearchRequest&) = default;
};

} // namespace tessary
