/*
 * Turns sort orders into labels and back; parsing walks the case list and compares labels, so an
 * order missing there cannot be parsed.
 */
#include "core/library/search/LibrarySearchSort.h"

namespace tessary {

QString LibrarySearchSort::rawValue() const
{
    switch (m_value) {
    case newest:
        return QStringLiteral("Newest first");
    case oldest:
        return QStringLiteral("Oldest first");
    case relevance:
        return QStringLiteral("Most relevant");
    }
    Q_UNREACHABLE();
}

std::optional<LibrarySearchSort> LibrarySearchSort::fromRawValue(QStringView rawValue)
{
    for (LibrarySearchSort sort : allCases()) {
        // The match is exact and case-sensitive: "newest first" gives none, "Newest first" gives
        // newest.
        if (sort.rawValue() == rawValue)
            return sort;
    }
    return std::nullopt;
}

const QList<LibrarySearchSort>& LibrarySearchSort::allCases()
{
    static const QList<LibrarySearchSort> cases{newest, oldest, relevance};
    return cases;
}

} // namespace tessary
