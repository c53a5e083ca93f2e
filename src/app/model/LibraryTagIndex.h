#pragma once

#include "app/model/LibraryItem.h"
#include "core/library/search/TagCompletion.h"

#include <QCollator>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace tessary {

// The tag completion of the library's items, with the places of the items that carry each tag, so that
// a change of one item's tags changes only the entries of those tags instead of gathering every tag
// of the library again. The completion is always the one made from all counted tags in library order.
class LibraryTagIndex {
public:
    LibraryTagIndex() = default;
    explicit LibraryTagIndex(const QList<LibraryItem>& items);

    const TagCompletion& completion() const { return m_completion; }

    // The tags the completion holds for an item: none for a sample or an item in the trash.
    static QStringList countedTags(const LibraryItem& item);

    // The item at index in items took the place of one whose counted tags were previousTags; no item
    // moved.
    void replace(const QList<LibraryItem>& items, qsizetype index, const QStringList& previousTags);

private:
    // An item's tags once per key, in its order, each as first spelt there: (key, tag).
    using Spellings = QList<std::pair<QString, QString>>;
    static Spellings spellings(const QStringList& tags);
    // The place of key among spellings; their size when it is not there.
    static qsizetype rankOf(const Spellings& spellings, const QString& key);

    // Where a tag was first met in library order: the item's place, then the tag's rank in the item.
    std::pair<qsizetype, qsizetype> firstMet(const QList<LibraryItem>& items, const QString& key) const;
    // The completion's order: the collator's, equal names as first met.
    bool before(const QList<LibraryItem>& items, const QCollator& collator, const TagCompletion::Entry& a,
                const TagCompletion::Entry& b) const;

    // Places (indices in the list) of the items that carry each key, ascending.
    QHash<QString, QList<qsizetype>> m_places;
    TagCompletion m_completion;
};

} // namespace tessary
