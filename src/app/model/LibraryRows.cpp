/*
 * Shows a list of items, or a selection of its entries, without copying them. While the rows are
 * the whole list in order, no places are stored; the first removal or insertion writes them out,
 * and an insertion that completes the list drops them again.
 */
#include "app/model/LibraryRows.h"

#include <algorithm>
#include <numeric>

namespace tessary {

LibraryRows::LibraryRows(QList<LibraryItem> items)
    : m_source(std::move(items))
{}

LibraryRows::LibraryRows(QList<LibraryItem> items, QList<qsizetype> places)
    : m_source(std::move(items))
{
    // The count steps along with the places: 0, 1, 2 of three entries is the whole list, while 0,
    // 2, 1 fails at its second place.
    qsizetype expected = 0;
    const bool whole =
        places.size() == m_source.size() &&
        std::all_of(places.cbegin(), places.cend(), [&](qsizetype place) { return place == expected++; });
    if (!whole)
        m_places = std::move(places);
}

bool LibraryRows::refersTo(const QList<LibraryItem>& items) const
{
    // Lists that share their data have the same data pointer, so no entries are compared.
    return m_source.size() == items.size() && m_source.constData() == items.constData();
}

QList<LibraryItem> LibraryRows::toList() const
{
    if (!m_places)
        return m_source;
    QList<LibraryItem> items;
    items.reserve(size());
    for (const LibraryItem& item : *this)
        items.append(item);
    return items;
}

void LibraryRows::remove(qsizetype row, qsizetype count)
{
    // The places must exist before any can be taken out: four entries give 0, 1, 2, 3, and
    // removing two from row 1 leaves 0, 3.
    if (!m_places) {
        m_places.emplace(m_source.size());
        std::iota(m_places->begin(), m_places->end(), qsizetype(0));
    }
    m_places->remove(row, count);
}

void LibraryRows::insert(qsizetype row, qsizetype place)
{
    if (!m_places) {
        m_places.emplace(m_source.size());
        std::iota(m_places->begin(), m_places->end(), qsizetype(0));
    }
    m_places->insert(row, place);
    // Back to the whole list, as after a capture joins a list that shows every entry.
    if (m_places->size() == m_source.size()) {
        // For example, places 0, 2 of three entries become 0, 1, 2 after insert(1, 1), and are
        // dropped.
        qsizetype expected = 0;
        if (std::all_of(m_places->cbegin(), m_places->cend(), [&](qsizetype at) { return at == expected++; }))
            m_places.reset();
    }
}

} // namespace tessary
