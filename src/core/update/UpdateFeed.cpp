/*
 * Picks the release to offer by reading the feed's XML once, front to back, and keeping the
 * highest build so far. Versions become lists of numbers before they are compared, so an
 * unreadable one drops out of the choice. A document that breaks off throws, even if a newer
 * release was already found.
 */
#include "core/update/UpdateFeed.h"

#include "core/update/UpdateError.h"

#include <QList>
#include <QXmlStreamReader>

namespace tessary::UpdateFeed {
namespace {

std::optional<QList<qulonglong>> versionParts(const QString& version)
{
    QList<qulonglong> parts;
    for (const QString& part : version.split(QLatin1Char('.'))) {
        bool ok = false;
        const qulonglong value = part.toULongLong(&ok);
        // The digit test refuses what toULongLong alone would accept, such as "+7" or a leading
        // space; an empty part ("1..2") or a number beyond 64 bits also fails the whole version.
        if (!ok || part.isEmpty() || !part.front().isDigit())
            return std::nullopt;
        parts.append(value);
    }
    return parts;
}

} // namespace

std::optional<int> compareVersions(const QString& a, const QString& b)
{
    const auto left = versionParts(a);
    const auto right = versionParts(b);
    if (!left || !right)
        return std::nullopt;
    for (qsizetype i = 0; i < std::max(left->size(), right->size()); ++i) {
        const qulonglong x = left->value(i, 0);
        const qulonglong y = right->value(i, 0);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return 0;
}

std::optional<UpdateItem> newestAfter(const QByteArray& document, const QString& currentVersion)
{
    QXmlStreamReader reader(document);
    if (!reader.readNextStartElement() || reader.name() != QLatin1StringView("updates"))
        throw UpdateError(UpdateErrorCode::malformedFeed);
    std::optional<UpdateItem> newest;
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1StringView("update")) {
            const UpdateItem item{
                .version = reader.attributes().value(QLatin1StringView("version")).toString(),
                .displayVersion = reader.attributes().value(QLatin1StringView("displayVersion")).toString()};
            // A release this build cannot compare with is passed over, not offered.
            const std::optional<int> order = compareVersions(item.version, currentVersion);
            // Only a strictly higher build replaces the kept one, so the first of two equal builds
            // stays.
            if (order && *order > 0 && !item.displayVersion.isEmpty() &&
                (!newest || compareVersions(item.version, newest->version) > 0))
                newest = item;
        }
        // Moves past the element's end; without it the next readNextStartElement would stop there
        // and later releases would go unread.
        reader.skipCurrentElement();
    }
    if (reader.hasError())
        throw UpdateError(UpdateErrorCode::malformedFeed);
    return newest;
}

} // namespace tessary::UpdateFeed
