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
    explicit LibraryItemIDs(const QList<LibraryItem>& items);

    qsizetype size() const { return m_ends.size(); }
    QStringView at(qsizetype index) const;

    friend bool operator==(const LibraryItemIDs& a, const LibraryItemIDs& b)
    {
        return a.m_ends == b.m_ends && a.m_text == b.m_text;
    }

private:
    QString m_text;
    // Where each id ends in the text.
    QList<qsizetype> m_ends;
};

} // namespace tessary
