/*
 * Decides whether a library item passes the search filters. The date preset is first turned into a
 * concrete interval for a given moment and time zone, and that interval is then handed to the
 * match for each item, so a whole listing can be tested against one fixed window.
 */
#include "core/library/search/CaptureSearchFilters.h"

#include "core/common/Clock.h"
#include "core/library/database/TagKey.h"

#include <QDateTime>
#include <QSet>
#include <QTimeZone>

#include <algorithm>

namespace tessary {
namespace {

QDate dayOf(Timestamp moment, const QTimeZone& timeZone)
{
    return moment.toDateTime().toTimeZone(timeZone).date();
}

// QDate::startOfDay also copes with a zone whose midnight is skipped by a clock change.
Timestamp startOf(QDate day, const QTimeZone& timeZone)
{
    return Timestamp::fromDateTime(day.startOfDay(timeZone));
}

DateInterval daysEndingWith(QDate first, QDate last, const QTimeZone& timeZone)
{
    // Both days count in full, so the end is the start of the day after last; adding a calendar
    // day instead of 24 hours stays right when the clocks change.
    return DateInterval{startOf(first, timeZone), startOf(last.addDays(1), timeZone)};
}

} // namespace

CaptureSearchFilters::CaptureSearchFilters()
    : CaptureSearchFilters(Clock::system().now())
{}

// Both ends start at the same moment, so an untouched custom range covers that single day.
CaptureSearchFilters::CaptureSearchFilters(Timestamp now)
    : from(now)
    , to(now)
{}

std::optional<DateInterval> CaptureSearchFilters::dateInterval(Timestamp now, const QTimeZone& timeZone) const
{
    const QDate today = dayOf(now, timeZone);
    switch (datePreset) {
    case CaptureDatePreset::anyTime:
        return std::nullopt;
    case CaptureDatePreset::today:
        return daysEndingWith(today, today, timeZone);
    case CaptureDatePreset::last7Days:
        // Today is one of the seven: on 10 March the window starts on 4 March.
        return daysEndingWith(today.addDays(-6), today, timeZone);
    case CaptureDatePreset::last30Days:
        return daysEndingWith(today.addDays(-29), today, timeZone);
    case CaptureDatePreset::custom:
        // The ends may be given in either order.
        return daysEndingWith(dayOf(std::min(from, to), timeZone), dayOf(std::max(from, to), timeZone),
                              timeZone);
    }
    Q_UNREACHABLE();
}

bool CaptureSearchFilters::matches(Timestamp captureDate, MediaKind itemMediaKind,
                                   const QStringList& itemTags, bool favorite,
                                   const std::optional<DateInterval>& window) const
{
    if (mediaKind && *mediaKind != itemMediaKind)
        return false;
    if (favoritesOnly && !favorite)
        return false;
    // No window means no date limit.
    if (window && !window->contains(captureDate))
        return false;
    if (tags.isEmpty())
        return true;
    QSet<QString> itemKeys;
    for (const QString& tag : itemTags)
        itemKeys.insert(foldedTagKey(tag));
    // Every filter tag must be present on the item; folding both sides the same way makes
    // equivalent spellings match.
    return std::all_of(tags.begin(), tags.end(),
                       [&](const QString& tag) { return itemKeys.contains(foldedTagKey(tag)); });
}

} // namespace tessary
