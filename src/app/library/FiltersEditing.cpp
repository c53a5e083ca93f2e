/*
 * Stateless functions that count, label and edit the filters of a selection the caller passes in.
 * The count and the chips test the same conditions, so a filter added to one must be added to the
 * other or the number stops matching the row. The editing functions change the record in place and
 * leave it to the caller to hand it back to its owner. Days and moments are converted through
 * dayOf and startOfDay, which need the same time zone to agree.
 */
#include "app/library/FiltersEditing.h"

#include "core/library/database/TagKey.h"

#include <QDateTime>
#include <QSet>

#include <utility>

namespace tessary {

int activeFilterCount(const FilterSelection& selection)
{
    const CaptureSearchFilters& filters = selection.filters;
    // Each condition counts as 0 or 1 and the tags by their number: a preset, a media kind and two
    // tags give 1 + 1 + 2 = 4.
    return int(filters.datePreset != CaptureDatePreset::anyTime) + int(filters.mediaKind.has_value()) +
           int(selection.category != QStringLiteral("All")) + int(selection.sourceApplicationID.has_value()) +
           int(filters.tags.size()) + int(filters.favoritesOnly);
}

QString dateFilterLabel(const CaptureSearchFilters& filters, const QTimeZone& timeZone, const QLocale& locale)
{
    if (filters.datePreset != CaptureDatePreset::custom)
        return filters.datePreset.rawValue();
    const QString format = QStringLiteral("MMM d, yyyy");
    return locale.toString(dayOf(filters.from, timeZone), format) + QStringLiteral(" \u2013 ") +
           locale.toString(dayOf(filters.to, timeZone), format);
}

QList<FilterChip> filterChips(const FilterSelection& selection, const QList<SourceApplication>& applications,
                              const QTimeZone& timeZone, const QLocale& locale)
{
    const CaptureSearchFilters& filters = selection.filters;
    QList<FilterChip> chips;
    if (filters.datePreset != CaptureDatePreset::anyTime)
        chips.append({FilterChip::Kind::date, dateFilterLabel(filters, timeZone, locale), {}});
    if (filters.mediaKind) {
        const bool recordings = *filters.mediaKind == MediaKind::video;
        chips.append({FilterChip::Kind::captureType,
                      recordings ? QStringLiteral("Recordings") : QStringLiteral("Screenshots"),
                      {}});
    }
    if (selection.sourceApplicationID) {
        // The identifier stays as the label when no application in the list matches.
        QString label = *selection.sourceApplicationID;
        for (const SourceApplication& application : applications) {
            if (application.id() == *selection.sourceApplicationID) {
                label = application.name;
                break;
            }
        }
        chips.append({FilterChip::Kind::sourceApplication, label, {}});
    }
    if (selection.category != QStringLiteral("All"))
        chips.append({FilterChip::Kind::category, selection.category, {}});
    // The chip keeps the bare tag beside its label because removal compares exactly, and "#" would
    // make it miss.
    for (const QString& tag : filters.tags)
        chips.append({FilterChip::Kind::tag, QStringLiteral("#") + tag, tag});
    if (filters.favoritesOnly)
        chips.append({FilterChip::Kind::favorites, QStringLiteral("Favorites"), {}});
    return chips;
}

QDate dayOf(Timestamp moment, const QTimeZone& timeZone)
{
    // The zone is applied before the date is taken: 23:30 UTC on March 4 is already March 5 two
    // hours east.
    return moment.toDateTime().toTimeZone(timeZone).date();
}

Timestamp startOfDay(QDate day, const QTimeZone& timeZone)
{
    return Timestamp::fromDateTime(day.startOfDay(timeZone));
}

void selectDatePreset(CaptureSearchFilters& filters, CaptureDatePreset preset, Timestamp now,
                      const QTimeZone& timeZone)
{
    // Set first, because dateInterval works from the record's own preset.
    filters.datePreset = preset;
    const std::optional<DateInterval> interval = filters.dateInterval(now, timeZone);
    if (!interval)
        return;
    filters.from = interval->start;
    // The window ends at the start of the day after its last one; a calendar day back, so a day that a
    // clock change shortens or lengthens is still one day.
    filters.to = Timestamp::fromDateTime(interval->end.toDateTime().toTimeZone(timeZone).addDays(-1));
}

void setCustomFrom(CaptureSearchFilters& filters, Timestamp date)
{
    filters.from = date;
    // A start of March 12 over an end of March 9 makes both March 12.
    if (filters.to < date)
        filters.to = date;
    filters.datePreset = CaptureDatePreset::custom;
}

void setCustomTo(CaptureSearchFilters& filters, Timestamp date)
{
    filters.to = date;
    if (filters.from > date)
        filters.from = date;
    filters.datePreset = CaptureDatePreset::custom;
}

bool addFilterTags(CaptureSearchFilters& filters, const QString& text)
{
    // Folded keys decide what is a duplicate, while the trimmed text is what gets stored. Each
    // added key joins the set, so "red, ,red" adds one tag.
    QSet<QString> keys;
    for (const QString& tag : std::as_const(filters.tags))
        keys.insert(foldedTagKey(tag));
    bool added = false;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QString tag = part.trimmed();
        if (tag.isEmpty())
            continue;
        const QString key = foldedTagKey(tag);
        if (keys.contains(key))
            continue;
        keys.insert(key);
        filters.tags.append(tag);
        added = true;
    }
    return added;
}

bool removeFilterTag(CaptureSearchFilters& filters, const QString& tag)
{
    // Not compared by folded key, so the caller passes the tag as it is stored.
    return filters.tags.removeAll(tag) > 0;
}

} // namespace tessary
