#include "app/model/LibraryItemIDs.h"

namespace tessary {

namespace {

// The length of the ids the store makes (upper-case UUIDs); others only make the text grow.
constexpr qsizetype kUsualIDLength = 36;

} // namespace

LibraryItemIDs::LibraryItemIDs(const QList<LibraryItem>& items)
{
    m_text.reserve(items.size() * kUsualIDLength);
    m_ends.reserve(items.size());
    for (const LibraryItem& item : items) {
        m_text.append(item.id);
        m_ends.append(m_text.size());
    }
}

QStringView LibraryItemIDs::at(qsizetype index) const
{
    const qsizetype start = index == 0 ? 0 : m_ends.at(index - 1);
    return QStringView(m_text).mid(start, m_ends.at(index) - start);
}

} // namespace tessary
