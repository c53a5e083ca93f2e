/*
 * Decides which application an entry stands for, how applications are ordered, and how they are
 * stored as JSON. The id drives both the removal of duplicates and the last step of the ordering,
 * so a change to it changes which entries survive a list. The public comparison and the list sort
 * share one file-local function and differ only in where their collator comes from. The two JSON
 * methods are each other's reverse.
 */
#include "core/capture/SourceApplication.h"

#include "core/common/NameOrder.h"

#include <QCollator>
#include <QJsonObject>
#include <QJsonValue>
#include <QSet>

#include <algorithm>

namespace tessary {

namespace {

const QString nameKey = QStringLiteral("name");
const QString bundleIdentifierKey = QStringLiteral("bundleIdentifier");

bool ordersBefore(const SourceApplication& a, const SourceApplication& b, const QCollator& collator)
{
    // The collator sees only names whose texts differ; identical names go straight to the ids.
    if (a.name != b.name)
        return collator.compare(a.name, b.name) < 0;
    // QString's operator< compares UTF-16 code units, which differs from code point order only when
    // surrogates meet characters above U+E000; compare code points to keep plain Unicode order.
    const QString keyA = a.id();
    const QString keyB = b.id();
    // For instance U+FFFD comes before U+1F600 here, though the latter's first UTF-16 unit,
    // 0xD83D, is the smaller.
    const QList<uint> pointsA = keyA.toUcs4();
    const QList<uint> pointsB = keyB.toUcs4();
    return std::lexicographical_compare(pointsA.begin(), pointsA.end(), pointsB.begin(), pointsB.end());
}

} // namespace

// A bundle identifier that is present but empty still wins over the name.
QString SourceApplication::id() const
{
    return bundleIdentifier.value_or(name);
}

bool SourceApplication::ordersBefore(const SourceApplication& a, const SourceApplication& b)
{
    // Without the qualification the lookup would find this two-argument member instead.
    return tessary::ordersBefore(a, b, NameOrder::collator());
}

QList<SourceApplication> SourceApplication::uniqueSorted(const QList<SourceApplication>& applications)
{
    QList<SourceApplication> kept;
    kept.reserve(applications.size());
    QSet<QString> seen;
    // Filtering comes before sorting so that "first" means first in the caller's order.
    for (const SourceApplication& application : applications) {
        const QString id = application.id();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        kept.append(application);
    }
    // One collator for the whole sort: building one is far dearer than a comparison.
    const QCollator collator = NameOrder::collator();
    std::stable_sort(kept.begin(), kept.end(),
                     [&collator](const SourceApplication& a, const SourceApplication& b) {
                         return tessary::ordersBefore(a, b, collator);
                     });
    return kept;
}

QJsonObject SourceApplication::toJson() const
{
    QJsonObject object;
    object.insert(nameKey, name);
    // An absent identifier leaves its key out, which fromJson reads back as absent.
    if (bundleIdentifier)
        object.insert(bundleIdentifierKey, *bundleIdentifier);
    return object;
}

std::optional<SourceApplication> SourceApplication::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue name = object.value(nameKey);
    if (!name.isString())
        return std::nullopt;
    SourceApplication application{name.toString(), std::nullopt};
    const QJsonValue bundleIdentifier = object.value(bundleIdentifierKey);
    if (bundleIdentifier.isString())
        application.bundleIdentifier = bundleIdentifier.toString();
    else if (!bundleIdentifier.isUndefined() && !bundleIdentifier.isNull())
        return std::nullopt;
    return application;
}

} // namespace tessary
