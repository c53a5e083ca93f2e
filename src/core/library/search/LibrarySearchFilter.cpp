/*
 * Turns the filters of a search request into one SQL condition and the values for its parameters.
 * of adds a condition and its values side by side, so the values stand in the order of the
 * question marks; bind later hands them to a statement in that same order.
 */
#include "core/library/search/LibrarySearchFilter.h"

#include "core/library/database/TagKey.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "platform/sqlite/SqliteStatement.h"

#include <QStringList>

namespace tessary {

LibrarySearchFilter LibrarySearchFilter::of(const LibrarySearchRequest& request, bool tagsOnTheRow)
{
    // Always true, so the text is a valid condition even when the request filters nothing, and
    // callers can put it after WHERE or AND as it is.
    QStringList conditions{QStringLiteral("1 = 1")};
    std::vector<Argument> arguments;
    if (request.mediaKind) {
        conditions.append(QStringLiteral("d.mediaKind = ?"));
        arguments.emplace_back(mediaKindRawValue(*request.mediaKind));
    }
    if (request.category) {
        conditions.append(QStringLiteral("d.category = ?"));
        arguments.emplace_back(*request.category);
    }
    if (request.sourceApplicationID) {
        // An application is identified by its bundle identifier, or by its name when it has none.
        conditions.append(QStringLiteral(
            "(EXISTS(SELECT 1 FROM json_each(d.captureSource, '$.applications') WHERE "
            "coalesce(json_extract(value, '$.bundleIdentifier'), json_extract(value, '$.name')) = ?) OR "
            "EXISTS(SELECT 1 FROM revisions WHERE id = d.activeRevisionID AND "
            "json_extract(aiJSON, '$.source_app') = ?))"));
        // Bound twice, once for the capture's own applications and once for the app named in the
        // AI data.
        arguments.emplace_back(*request.sourceApplicationID);
        arguments.emplace_back(*request.sourceApplicationID);
    }
    if (request.favoritesOnly)
        conditions.append(QStringLiteral("d.favorite = 1"));
    // One condition per tag, joined by AND, so an item must carry all of them. The value is folded
    // here as tessary_tag_key folds the stored tag.
    for (const QString& tag : request.tags) {
        conditions.append(
            tagsOnTheRow ? QStringLiteral("EXISTS(SELECT 1 FROM json_each(d.tagsJSON) t WHERE "
                                          "tessary_tag_key(t.value) = ?)")
                         : QStringLiteral("EXISTS(SELECT 1 FROM screenshots s, json_each(s.tags) t WHERE "
                                          "s.id = d.screenshotID AND tessary_tag_key(t.value) = ?)"));
        arguments.emplace_back(foldedTagKey(tag));
    }
    if (request.dateInterval) {
        conditions.append(QStringLiteral("d.createdAt >= ? AND d.createdAt < ?"));
        arguments.emplace_back(request.dateInterval->start.unixSeconds);
        arguments.emplace_back(request.dateInterval->end.unixSeconds);
    }
    return LibrarySearchFilter{conditions.join(QStringLiteral(" AND ")), std::move(arguments)};
}

int LibrarySearchFilter::bind(SqliteStatement& statement, int firstIndex) const
{
    int index = firstIndex;
    // visit picks the bind overload for text or number. With a media kind, a source application
    // and firstIndex 2, the values go to 2, 3 and 4 and the answer is 5.
    for (const Argument& argument : arguments)
        std::visit([&](const auto& value) { statement.bind(index++, value); }, argument);
    return index;
}

} // namespace tessary
