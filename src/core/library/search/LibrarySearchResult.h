#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

namespace tessary {

// One hit of a library search: the capture, the revision that was searched, where the query matched
// and a short passage around the match.
class LibrarySearchResult {
public:
    // A searchable text of a capture. Its raw value is the label shown beside a hit.
    class Field {
    public:
        enum Value { title, tags, visibleText, aiDescription, sourceApp, notes };

        constexpr Field(Value value)
            : m_value(value)
        {}
        constexpr operator Value() const { return m_value; }

        QString rawValue() const;
        // Exactly one of the labels, case-sensitive; nothing for any other text.
        static std::optional<Field> fromRawValue(QStringView rawValue);

        friend size_t qHash(Field value, size_t seed = 0) { return ::qHash(int(value.m_value), seed); }

    private:
        Value m_value;
    };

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
