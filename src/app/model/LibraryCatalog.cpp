#include "app/model/LibraryCatalog.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tessary {

LibraryCatalog::LibraryCatalog(QObject* parent)
    : QObject(parent)
{}

std::optional<LibraryItem> LibraryCatalog::item(const QString& id) const
{
    const LibraryItem* found = find(id);
    if (!found)
        return std::nullopt;
    return *found;
}

bool LibraryCatalog::isNavigable(const QString& id) const
{
    const LibraryItem* found = find(id);
    return found && !found->trashedAt;
}

QList<QString> LibraryCatalog::navigableIDs(const QList<QString>& ids) const
{
    QList<QString> navigable;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(navigable),
                 [&](const QString& id) { return isNavigable(id); });
    return navigable;
}

void LibraryCatalog::assign(QList<LibraryItem> items)
{
    bool navigationChanged = false;
    {
        const QList<LibraryItem> previous = std::exchange(m_items, std::move(items));
        navigationChanged = navigationDiffers(previous, m_places, m_items);
    }
    adoptIndexes(LibraryIndexes::of(m_items), navigationChanged);
    announceItems();
}

PreparedItems LibraryCatalog::adopt(QList<LibraryItem> items, LibraryIndexes indexes, bool navigationChanged)
{
    // Shared copies of what the new list replaces: the last references, for the caller to free.
    PreparedItems replaced{
        .items = m_items, .indexes = LibraryIndexes{.places = m_places}, .visibleItems = m_list.rows()};
    m_items = std::move(items);
    adoptIndexes(std::move(indexes), navigationChanged);
    announceItems();
    return replaced;
}

qsizetype LibraryCatalog::insert(
    const QList<LibraryItem>& added,
    const std::function<bool(const LibraryItem& entry, const LibraryItem& added)>& precedes)
{
    qsizetype placeIndex = -1;
    bool navigationChanged = false;
    for (const LibraryItem& item : added) {
        const auto place =
            std::partition_point(m_items.cbegin(), m_items.cend(),
                                 [&](const LibraryItem& entry) { return precedes(entry, item); });
        placeIndex = place - m_items.cbegin();
        m_list.changeItems(
            m_items, [&] { m_items.insert(placeIndex, item); }, placeIndex);
        // The navigation gains each capture not in the trash.
        navigationChanged = navigationChanged || !item.trashedAt;
    }
    if (added.isEmpty())
        return placeIndex;
    adoptIndexes(LibraryIndexes::of(m_items), navigationChanged);
    announceItems();
    return placeIndex;
}

std::vector<bool> LibraryCatalog::changeInPlace(const QList<LibraryItem>& replacements)
{
    bool applicationsChanged = false;
    bool navigationChanged = false;
    std::vector<bool> retitled;
    retitled.reserve(size_t(replacements.size()));
    // The shown list refers into the items: they change where they are, the list's rows stay.
    m_list.changeItems(m_items, [&] {
        for (const LibraryItem& item : replacements) {
            const qsizetype index = m_places.indexOf(m_items, item.id);
            LibraryItem& current = m_items[index];
            const QStringList previousTags = LibraryTagIndex::countedTags(current);
            if (item.captureSource != current.captureSource || item.analysis != current.analysis)
                applicationsChanged = true;
            // The item keeps its place and id: the places stay, and navigation follows the item.
            if (item.trashedAt.has_value() != current.trashedAt.has_value())
                navigationChanged = true;
            retitled.push_back(item.title != current.title);
            current = item;
            if (!m_loadedThrough)
                m_tags.replace(m_items, index, previousTags);
        }
    });
    if (applicationsChanged)
        m_sourceApplications = LibraryIndexes::sourceApplicationsOf(m_items);
    if (navigationChanged)
        ++m_navigationGeneration;
    announceItems();
    return retitled;
}

void LibraryCatalog::adoptIndexes(LibraryIndexes indexes, bool navigationChanged)
{
    m_sourceApplications = std::move(indexes.sourceApplications);
    // The completion offers the library's tags, not a first page's.
    m_tags = m_loadedThrough ? LibraryTagIndex() : std::move(indexes.tags);
    m_fixtureCount = indexes.fixtureCount;
    m_places = std::move(indexes.places);
    // The viewer refreshes its list only when the set of places it can move to changes.
    if (navigationChanged)
        ++m_navigationGeneration;
}

void LibraryCatalog::announceItems()
{
    ++m_itemsGeneration;
    // Listeners look items up by id, so the lookups are current before they hear of the change.
    emit itemsChanged();
}

} // namespace tessary
