#pragma once

#include "app/model/LibraryItem.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace tessary {

// The ids of a list of captures in their order. Each is a share of the item's own id text: holding
// and freeing them costs no allocation per capture, and no copy of the text.
class LibraryItemIDs {
public:
    LibraryItemIDs() = default;
    // Of any list of items: a QList or LibraryRows.
    template <typename Items> explicit LibraryItemIDs(const Items& items)
    {
        m_ids.reserve(items.size());
        for (const LibraryItem& item : items)
            m_ids.append(item.id);
    }

    qsizetype size() const { return m_ids.size(); }
    QStringView at(qsizetype index) const { return m_ids.at(index); }

    friend bool operator==(const LibraryItemIDs& a, const LibraryItemIDs& b) { return a.m_ids == b.m_ids; }

private:
    QList<QString> m_ids;
};

} // namespace tessary
