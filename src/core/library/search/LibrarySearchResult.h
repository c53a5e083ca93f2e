#pragma once

#include "core/common/RawValues.h"

#include <QList>
#include <QString>

namespace tessary {

// One hit of a library search: the capture, the revision that was searched, where the query matched
// and a short passage around the match.
class LibrarySearchResult {
public:
    struct FieldCases {
        enum Value { title, tags, visibleText, aiDescription, sourceApp, notes };
        static constexpr auto texts = rawValues<Value>({
            {title, u"Title"},
            {tags, u"Tags"},
            {visibleText, u"Visible text"},
            {aiDescription, u"AI description"},
            {sourceApp, u"Source app"},
            {notes, u"Notes"},
        });
    };
    // A searchable text of a capture. Its raw value is the label shown beside a hit.
    using Field = RawValueEnum<FieldCases>;

    // Ids are the upper-case UUID texts the library stores.
    LibrarySearchResult(QString id, QString revisionID, QList<Field> matchedFields, QString excerpt);

    const QString& id() const { return m_id; }
    const QString& revisionID() const { return m_revisionID; }
    const QList<Field>& matchedFields() const { return m_matchedFields; }
    // Empty when there is no passage to show.
    const QString& excerpt() const { return m_excerpt; }

    friend bool operator==(const LibrarySearchResult&, const LibrarySearchResult&) = default;

private:
    QString m_id;
    QString m_revisionID;
    QList<Field> m_matchedFields;
    QString m_excerpt;
};

} // namespace tessary
