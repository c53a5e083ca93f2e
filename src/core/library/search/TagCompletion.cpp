/*
 * Turns a list of tags into sorted, distinct entries and answers prefix queries by scanning them
 * in order. Folded keys decide both what counts as a duplicate and what matches, while the trimmed
 * spelling is what comes back.
 */
#include "core/library/search/TagCompletion.h"

#include "core/common/NameOrder.h"
#include "core/library/database/TagKey.h"

#include <QCollator>
#include <QSet>

#include <algorithm>

namespace tessary {

TagCompletion::TagCompletion(const QStringList& tags)
{
    QSet<QString> keys;
    for (const QString& text : tags) {
        const QString tag = text.trimmed();
        if (tag.isEmpty())
            continue;
        QString key = foldedTagKey(tag);
        if (keys.contains(key))
            continue;
        keys.insert(key);
        m_tags.append(Entry{tag, std::move(key)});
    }
    const QCollator collator = NameOrder::collator();
    std::stable_sort(m_tags.begin(), m_tags.end(),
                     [&](const Entry& a, const Entry& b) { return collator.compare(a.tag, b.tag) < 0; });
}

// Nothing is sorted or checked here: suggestions come out in the order given.
TagCompletion TagCompletion::ordered(QList<Entry> entries)
{
    TagCompletion completion;
    completion.m_tags = std::move(entries);
    return completion;
}

QStringList TagCompletion::suggestions(QStringView input, const QStringList& excludedTags,
                                       qsizetype limit) const
{
    const QList<QStringView> parts = input.split(u',');
    // With "red, gr" the query comes from " gr", and the loop below excludes "red".
    const QString query = foldedTagKey(parts.constLast());
    if (query.isEmpty() || limit <= 0)
        return {};

    QSet<QString> excluded;
    for (qsizetype i = 0; i + 1 < parts.size(); ++i)
        excluded.insert(foldedTagKey(parts[i]));
    for (const QString& tag : excludedTags)
        excluded.insert(foldedTagKey(tag));

    QStringList taken;
    for (const Entry& entry : m_tags) {
        if (entry.key.startsWith(query) && !excluded.contains(entry.key)) {
            taken.append(entry.tag);
            // Tested after the append, which works because a limit of zero or less has already
            // returned.
            if (taken.size() == limit)
                break;
        }
    }
    return taken;
}

} // namespace tessary
