#pragma once

#include "app/model/LibraryItem.h"

#include <QList>
#include <QStringView>
#include <QtGlobal>

namespace tessary {

// Where each item of a list is, by id. Only the places are held: an id is found by its hash and
// compared with the id of the item at the place, so the ids are not held a second time and no entry
// has an allocation of its own. Made whole from a list, it answers for that list while its items keep
// their places and ids, and is made again when they move. Copies share one table.
class LibraryItemPlaces {
public:
    using Hash = size_t (*)(QStringView id);

    LibraryItemPlaces() = default;
    // Of several items with one id, the last is found.
    explicit LibraryItemPlaces(const QList<LibraryItem>& items, Hash hash = &hashID);

    // The place of the item with the id in items, the list the table was made of; -1 when none.
    qsizetype indexOf(const QList<LibraryItem>& items, QStringView id) const;
    bool contains(const QList<LibraryItem>& items, QStringView id) const { return indexOf(items, id) >= 0; }
    // The item with the id in items, or null.
    const LibraryItem* find(const QList<LibraryItem>& items, QStringView id) const
    {
        const qsizetype index = indexOf(items, id);
        return index < 0 ? nullptr : &items.at(index);
    }

    // The size of the list the table was made of.
    qsizetype size() const { return m_size; }
    // The number of cells, at least twice the places so a lookup reads about two of them.
    qsizetype capacity() const { return m_cells.size(); }

    static size_t hashID(QStringView id);

private:
    // The cell's place bits above which the hash's top bits are kept.
    quint32 tagOf(size_t hash) const;

    // 0 for an empty cell, else the place + 1 in the low m_placeBits bits and above them the top bits
    // of the id's hash, which rule out nearly every other id without reading it.
    QList<quint32> m_cells{};
    qsizetype m_size = 0;
    int m_placeBits = 0;
    Hash m_hash = &hashID;
};

} // namespace tessary
