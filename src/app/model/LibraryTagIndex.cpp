/*
 * Keeps, for each folded tag key, the ascending positions of the items that carry the tag, and a
 * completion list with one entry per key, spelt as the first of those items spells it. The
 * constructor builds both in one pass, and replace() then updates them for a single item.
 * Positions refer to the caller's list, so that list must already hold the changed item when
 * replace() runs.
 */
#include "app/model/LibraryTagIndex.h"

#include "core/common/NameOrder.h"
#include "core/library/database/TagKey.h"

#include <QSet>

#include <algorithm>

namespace tessary {

QStringList LibraryTagIndex::countedTags(const LibraryItem& item)
{
    // Either condition alone leaves an item without counted tags, so trashing an item takes its
    // tags out through replace().
    return item.isFixture() || item.trashedAt ? QStringList() : item.tags;
}

qsizetype LibraryTagIndex::rankOf(const Spellings& spellings, const QString& key)
{
    const auto found =
        std::find_if(spellings.cbegin(), spellings.cend(),
                     [&](const std::pair<QString, QString>& entry) { return entry.first == key; });
    // Equals the size of the list when the key is absent, which spellings() uses as its test for a
    // new key.
    return found - spellings.cbegin();
}

LibraryTagIndex::Spellings LibraryTagIndex::spellings(const QStringList& tags)
{
    Spellings found;
    for (const QString& text : tags) {
        QString tag = text.trimmed();
        if (tag.isEmpty())
            continue;
        QString key = foldedTagKey(tag);
        // The first spelling of a key wins: " a " and "a" give one pair, with the tag "a".
        if (rankOf(found, key) == found.size())
            found.append({std::move(key), std::move(tag)});
    }
    return found;
}

LibraryTagIndex::LibraryTagIndex(const QList<LibraryItem>& items)
{
    QList<TagCompletion::Entry> entries;
    for (qsizetype index = 0; index < items.size(); ++index) {
        for (auto& [key, tag] : spellings(countedTags(items.at(index)))) {
            QList<qsizetype>& places = m_places[key];
            if (places.isEmpty())
                entries.append(TagCompletion::Entry{.tag = std::move(tag), .key = key});
            // Indexes only grow and an item yields a key once, so the places stay sorted and free
            // of duplicates, as the binary searches in replace() need.
            places.append(index);
        }
    }
    // Entries are met in library order, so a stable sort keeps equal names as first met.
    const QCollator collator = NameOrder::collator();
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const TagCompletion::Entry& a, const TagCompletion::Entry& b) {
                         return collator.compare(a.tag, b.tag) < 0;
                     });
    m_completion = TagCompletion::ordered(std::move(entries));
}

std::pair<qsizetype, qsizetype> LibraryTagIndex::firstMet(const QList<LibraryItem>& items,
                                                          const QString& key) const
{
    // The key must have at least one place.
    const qsizetype place = m_places.value(key).constFirst();
    // Pairs compare by item first, then by rank within it: (3, 1) comes before (5, 0).
    return {place, rankOf(spellings(countedTags(items.at(place))), key)};
}

bool LibraryTagIndex::before(const QList<LibraryItem>& items, const QCollator& collator,
                             const TagCompletion::Entry& a, const TagCompletion::Entry& b) const
{
    // Equal names fall back to the order of first meeting, the same order the constructor's stable
    // sort leaves.
    if (const int order = collator.compare(a.tag, b.tag); order != 0)
        return order < 0;
    return firstMet(items, a.key) < firstMet(items, b.key);
}

void LibraryTagIndex::replace(const QList<LibraryItem>& items, qsizetype index,
                              const QStringList& previousTags)
{
    const QStringList tags = countedTags(items.at(index));
    if (tags == previousTags)
        return;
    const Spellings previous = spellings(previousTags);
    const Spellings current = spellings(tags);
    // A change of surrounding spaces or a repeated tag ends here. A new order of the same tags
    // goes on, since rank can decide between equal names.
    if (previous == current)
        return;

    QSet<QString> changedKeys;
    for (const auto& [key, tag] : previous) {
        QList<qsizetype>& places = m_places[key];
        // The index must be present, so previousTags has to be what countedTags gave for this item
        // before the change.
        places.erase(std::lower_bound(places.begin(), places.end(), index));
        changedKeys.insert(key);
    }
    for (const auto& [key, tag] : current) {
        QList<qsizetype>& places = m_places[key];
        // With places 2 and 7, index 5 goes in before 7 and gives 2, 5, 7.
        places.insert(std::lower_bound(places.begin(), places.end(), index) - places.begin(), index);
        changedKeys.insert(key);
    }

    // The entries of the changed tags are taken out and put back as they stand now: a tag may have
    // gone, come, or be spelt as another item first spells it.
    QList<TagCompletion::Entry> entries = std::exchange(m_completion, TagCompletion()).tags();
    // The entries left are of tags this item neither had nor has, so their order still holds for
    // the binary search below.
    entries.removeIf([&](const TagCompletion::Entry& entry) { return changedKeys.contains(entry.key); });
    const QCollator collator = NameOrder::collator();
    for (const QString& key : std::as_const(changedKeys)) {
        const auto places = m_places.constFind(key);
        if (places->isEmpty()) {
            // Removed so that firstMet never finds a key without places.
            m_places.erase(places);
            continue;
        }
        const qsizetype first = places->constFirst();
        const Spellings there = spellings(countedTags(items.at(first)));
        // If item 0 lost the tag and item 4 is now the first to carry it, the entry takes the
        // spelling of item 4.
        TagCompletion::Entry entry{.tag = there.at(rankOf(there, key)).second, .key = key};
        const auto place =
            std::upper_bound(entries.begin(), entries.end(), entry,
                             [&](const TagCompletion::Entry& a, const TagCompletion::Entry& b) {
                                 return before(items, collator, a, b);
                             });
        entries.insert(place - entries.begin(), std::move(entry));
    }
    m_completion = TagCompletion::ordered(std::move(entries));
}

} // namespace tessary
