#pragma once

#include "app/model/LibraryItem.h"

#include <QList>
#include <QString>
#include <QStringView>

namespace tessary {

// The ids of a list of captures in their order, held in one block of text: holding, comparing and
// freeing them costs a few allocations, not one per capture.
class LibraryItemIDs {
public:
    LibraryItemIDs() = default;
    // Of any list of items: a QList or LibraryRows.
    template <typename Items> explicit LibraryItemIDs(const Items& items)
    {
        m_text.reserve(items.size() * kUsualIDLength);
        m_ends.reserve(items.size());
        for (const LibraryItem& item : items) {
            m_text.append(item.id);
            m_ends.append(m_text.size());
        }
    }

    qsizetype size() const { return m_ends.size(); }
    QStringView at(qsizetype index) const;

    friend bool operator==(const LibraryItemIDs& a, const LibraryItemIDs& b)
    {
        return a.m_ends == b.m_ends && a.m_text == b.m_text;
    }

private:
    // The length of the ids the store makes (upper-case UUIDs); others only make the text grow.
    static constexpr qsizetype kUsualIDLength = 36;

    QString m_text;
    // Where each id ends in the text.
    QList<qsizetype> m_ends;
};

} // namespace tessary
