#pragma once

#include "core/library/search/LibrarySearchResult.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <optional>

namespace tessary {

// Search text split into terms. Only the straight double quote has a meaning (it groups a phrase);
// words such as OR or NEAR and signs such as * or - are ordinary term text.
class LibrarySearchQuery {
public:
    explicit LibrarySearchQuery(QStringView text);

    static QStringList parseTerms(QStringView text);

    // In the order typed; a phrase keeps its spaces.
    const QStringList& terms() const { return m_terms; }
    // The text is blank. A text of quotes only is not blank, yet has no terms.
    bool isEmpty() const { return m_isEmpty; }

    // Every term as a quoted full-text string, all of them required. None when there are no terms or
    // when some term has no letter, mark or digit (the index holds no such token).
    std::optional<QString> ftsMatchExpression() const;

    // Whether every term occurs, ignoring case and diacritics, in at least one of the texts. False when
    // there are no terms.
    bool matches(const QString& title, const QString& visibleText, const QString& tags, const QString& aiText,
                 const QString& sourceText, const QString& notes) const;

    // The fields where some term occurs, and a passage of the most telling of them around the match.
    LibrarySearchResult evaluate(const QString& id, const QString& revisionID, const QString& title,
                                 const QString& visibleText, const QString& tags, const QString& aiText,
                                 const QString& sourceText, const QString& notes) const;

    friend bool operator==(const LibrarySearchQuery&, const LibrarySearchQuery&) = default;

private:
    QStringList m_terms;
    bool m_isEmpty;
};

} // namespace tessary
