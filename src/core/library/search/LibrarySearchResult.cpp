#include "core/library/search/LibrarySearchResult.h"

namespace tessary {

QString LibrarySearchResult::Field::rawValue() const
{
    switch (m_value) {
    case title:
        return QStringLiteral("Title");
    case tags:
        return QStringLiteral("Tags");
    case visibleText:
        return QStringLiteral("Visible text");
    case aiDescription:
        return QStringLiteral("AI description");
    case sourceApp:
        return QStringLiteral("Source app");
    case notes:
        return QStringLiteral("Notes");
    }
    Q_UNREACHABLE();
}

std::optional<LibrarySearchResult::Field> LibrarySearchResult::Field::fromRawValue(QStringView rawValue)
{
    for (Value value : {title, tags, visibleText, aiDescription, sourceApp, notes}) {
        if (Field(value).rawValue() == rawValue)
            return Field(value);
    }
    return std::nullopt;
}

LibrarySearchResult::LibrarySearchResult(QString id, QString revisionID, QList<Field> matchedFields,
                                         QString excerpt)
    : m_id(std::move(id))
    , m_revisionID(std::move(revisionID))
    , m_matchedFields(std::move(matchedFields))
    , m_excerpt(std::move(excerpt))
{}

} // namespace tessary
