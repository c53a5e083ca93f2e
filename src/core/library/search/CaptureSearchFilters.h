#pragma once

#include "core/common/Timestamp.h"
#include "core/library/MediaKind.h"
#include "core/library/search/CaptureDatePreset.h"
#include "core/library/search/DateInterval.h"

#include <QString>
#include <QStringList>
#include <optional>

class QTimeZone;

namespace tessary {

// What the search bar's filter controls select. The same predicate filters items that are not in the
// database (sample items, the protected area's items).
struct CaptureSearchFilters {
    CaptureDatePreset datePreset = CaptureDatePreset::anyTime;
    // The ends of a custom range, any moment of its first or last day, in either order.
    Timestamp from;
    Timestamp to;
    // None means every kind.
    std::optional<MediaKind> mediaKind;
    // Tags an item must all carry, compared by their folded key.
    QStringList tags;
    bool favoritesOnly = false;

    // Any time, with both range ends at the current moment.
    CaptureSearchFilters();
    // Any time, with both range ends at now.
    explicit CaptureSearchFilters(Timestamp now);

    // The window of the preset in the days of the given time zone; none for any time. The window ends
    // at the midnight that closes its last day. Days are calendar days, so one that crosses a
    // daylight-saving change lasts 23 or 25 hours.
    std::optional<DateInterval> dateInterval(Timestamp now, const QTimeZone& timeZone) const;

    // Whether an item passes: its kind, its favourite mark, the window the caller computed once for the
    // whole list, and every filter tag carried by the item.
    bool matches(Timestamp captureDate, MediaKind itemMediaKind, const QStringList& itemTags, bool favorite,
                 const std::optional<DateInterval>& window) const;

    friend bool operator==(const CaptureSearchFilters&, const CaptureSearchFilters&) = default;
};

} // namespace tessary
