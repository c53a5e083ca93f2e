#pragma once

#include "app/model/LibraryIndexes.h"
#include "app/model/LibraryItem.h"
#include "app/model/LibraryItemPlaces.h"
#include "app/model/LibraryList.h"
#include "app/model/LibraryTagIndex.h"
#include "app/model/VisibleItems.h"
#include "core/capture/SourceApplication.h"
#include "core/library/search/TagCompletion.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tessary {

// The library's captures as the main thread holds them, with the lookups made from them and the list the
// window shows. Views read it and follow its two announcements: itemsChanged once the lookups see a
// change of the captures, then visibleItemsChanged once the shown list is new. What changes and when is
// the model's to decide; the catalog keeps the lookups in step with each change it is given.
class LibraryCatalog : public QObject {
    Q_OBJECT

public:
    explicit LibraryCatalog(QObject* parent = nullptr);

    // Every capture in library order, samples included.
    const QList<LibraryItem>& items() const { return m_items; }
    const LibraryItemPlaces& places() const { return m_places; }
    // The listed capture with the id, or none.
    const LibraryItem* find(const QString& id) const { return m_places.find(m_items, id); }
    std::optional<LibraryItem> item(const QString& id) const;
    // The place in items of the item with the id; -1 when none has it.
    qsizetype itemIndex(const QString& id) const { return m_places.indexOf(m_items, id); }
    // Whether the viewer may move to the capture: it is listed and not in the trash.
    bool isNavigable(const QString& id) const;
    // The given ids the viewer may move to, in the given order; unknown and trashed ids are dropped.
    QList<QString> navigableIDs(const QList<QString>& ids) const;
    // The tags offered while typing; empty while only the first page is loaded.
    const TagCompletion& tagCompletion() const { return m_tags.completion(); }
    const QList<SourceApplication>& sourceApplications() const { return m_sourceApplications; }
    int fixtureCount() const { return m_fixtureCount; }
    // Moves whenever the set of captures the viewer may move to changes.
    qint64 navigationGeneration() const { return m_navigationGeneration; }
    // Moves with every change of the captures.
    qint64 itemsGeneration() const { return m_itemsGeneration; }

    // The captures the window shows, as a list model.
    LibraryList& list() { return m_list; }
    const LibraryList& list() const { return m_list; }
    const LibraryRows& visibleItems() const { return m_list.rows(); }

    // While only the newest captures are loaded: the last of them. The rest is still being read.
    const std::optional<LibraryPlace>& loadedThrough() const { return m_loadedThrough; }
    bool firstPageOnly() const { return m_loadedThrough.has_value(); }
    // The tag completion is made again with the next change of the captures.
    void setLoadedThrough(std::optional<LibraryPlace> place) { m_loadedThrough = std::move(place); }

    // The changes. Each one puts the lookups in step, then announces itemsChanged.
    // A new list of captures.
    void assign(QList<LibraryItem> items);
    // A new list with its lookups made away from the main thread; returns what it replaced (items,
    // places and shown rows) for the caller to free there.
    PreparedItems adopt(QList<LibraryItem> items, LibraryIndexes indexes, bool navigationChanged);
    // Captures not listed yet, each put before the first entry for which precedes(entry, capture) is
    // false; the shown rows follow their entries. Returns the place of the last one.
    qsizetype insert(const QList<LibraryItem>& added,
                     const std::function<bool(const LibraryItem& entry, const LibraryItem& added)>& precedes);
    // Listed captures changed where they are: each keeps its id and its place in library order. Returns
    // whether the title of each changed.
    std::vector<bool> changeInPlace(const QList<LibraryItem>& replacements);

    // Tells of a new shown list, made by the list's own calls.
    void announceVisibleItems() { emit visibleItemsChanged(); }

signals:
    void itemsChanged();
    void visibleItemsChanged();

private:
    void adoptIndexes(LibraryIndexes indexes, bool navigationChanged);
    void announceItems();

    QList<LibraryItem> m_items;
    LibraryList m_list;
    // Of m_items: made again whenever an item joins, leaves or moves in it.
    LibraryItemPlaces m_places;
    LibraryTagIndex m_tags;
    QList<SourceApplication> m_sourceApplications;
    int m_fixtureCount = 0;
    qint64 m_navigationGeneration = 0;
    qint64 m_itemsGeneration = 0;
    std::optional<LibraryPlace> m_loadedThrough;
};

} // namespace tessary
