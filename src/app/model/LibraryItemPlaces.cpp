#include "app/model/LibraryItemPlaces.h"

#include <QHashFunctions>

#include <stdexcept>

namespace tessary {

namespace {

// A cell holds a place in at most 31 bits and keeps at least one bit of the hash above it.
constexpr qsizetype kMaxPlaces = qsizetype(1) << 29;
constexpr int kMinPlaceBits = 3;

} // namespace

LibraryItemPlaces::LibraryItemPlaces(const QList<LibraryItem>& items, Hash hash)
    : m_size(items.size())
    , m_hash(hash)
{
    if (items.isEmpty())
        return;
    if (items.size() > kMaxPlaces)
        throw std::length_error("too many items for the table of places");
    // At most half the cells are used: a lookup ends within about two reads.
    m_placeBits = kMinPlaceBits;
    while ((qsizetype(1) << m_placeBits) < 2 * items.size())
        ++m_placeBits;
    m_cells.resize(qsizetype(1) << m_placeBits, 0);
    const size_t mask = size_t(m_cells.size() - 1);
    const quint32 placeMask = quint32(mask);
    quint32* cells = m_cells.data();
    for (qsizetype place = 0; place < items.size(); ++place) {
        const QString& id = items.at(place).id;
        const size_t idHash = m_hash(id);
        const quint32 entry = tagOf(idHash) | quint32(place + 1);
        for (size_t cell = idHash & mask;; cell = (cell + 1) & mask) {
            const quint32 held = cells[cell];
            if (held == 0 ||
                ((held & ~placeMask) == (entry & ~placeMask) && items.at((held & placeMask) - 1).id == id)) {
                cells[cell] = entry;
                break;
            }
        }
    }
}

qsizetype LibraryItemPlaces::indexOf(const QList<LibraryItem>& items, QStringView id) const
{
    if (m_cells.isEmpty())
        return -1;
    const size_t mask = size_t(m_cells.size() - 1);
    const quint32 placeMask = quint32(mask);
    const size_t idHash = m_hash(id);
    const quint32 tag = tagOf(idHash);
    const quint32* cells = m_cells.constData();
    for (size_t cell = idHash & mask;; cell = (cell + 1) & mask) {
        const quint32 held = cells[cell];
        if (held == 0)
            return -1;
        if ((held & ~placeMask) != tag)
            continue;
        const qsizetype place = qsizetype(held & placeMask) - 1;
        // A list other than the table's may be shorter: its place cannot hold the id.
        if (place < items.size() && items.at(place).id == id)
            return place;
    }
}

size_t LibraryItemPlaces::hashID(QStringView id)
{
    return qHash(id, QHashSeed::globalSeed());
}

quint32 LibraryItemPlaces::tagOf(size_t hash) const
{
    const int tagBits = 32 - m_placeBits;
    return quint32(quint64(hash) >> (64 - tagBits)) << m_placeBits;
}

} // namespace tessary
