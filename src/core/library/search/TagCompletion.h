#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace tessary {

// The tags of a set of items, for completing what the user types in a tag field. Tags that differ
// only in case, diacritics or surrounding white space are one tag, spelt as first met.
class TagCompletion {
public:
    struct Entry {
        // As shown: the first spelling met, trimmed.
        QString tag;
        // Its folded tag key; unique in the index.
        QString key;

        friend bool operator==(const Entry&, const Entry&) = default;
    };

    TagCompletion() = default;
    // Tags in the order the caller meets them; the index is in the order a file manager lists names
    // (case ignored, digit runs by value, the user's locale), equal names as met.
    explicit TagCompletion(const QStringList& tags);
    // Entries already in index order, each key once, from an owner that keeps the order itself.
    static TagCompletion ordered(QList<Entry> entries);

    const QList<Entry>& tags() const { return m_tags; }

    // Completions of the tag being typed (the text after the last comma), matched as a prefix of the
    // folded key, leaving out the tags typed before it and the excluded ones. At most limit tags.
    QStringList suggestions(QStringView input, const QStringList& excludedTags, qsizetype limit) const;

private:
    QList<Entry> m_tags;
};

} // namespace tessary
