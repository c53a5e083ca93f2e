#pragma once

#include "core/capture/SourceApplication.h"
#include "core/common/Timestamp.h"
#include "core/library/search/CaptureDatePreset.h"
#include "core/library/search/CaptureSearchFilters.h"

#include <QDate>
#include <QList>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>

namespace tessary {

// Everything the filters popover sets: the filter record and the host's category and source application.
struct FilterSelection {
    CaptureSearchFilters filters;
    // "All" means no category filter.
    QString category = QStringLiteral("All");
    std::optional<QString> sourceApplicationID{};

    friend bool operator==(const FilterSelection&, const FilterSelection&) = default;
};

// One removable chip of the search bar, for one active filter.
struct FilterChip {
    enum class Kind { date, captureType, sourceApplication, category, tag, favorites };
    Kind kind;
    QString label;
    // The tag a tag chip removes.
    QString tag;

    friend bool operator==(const FilterChip&, const FilterChip&) = default;
};

// The date, the capture type, the category and the source application count one each when set, every
// tag one, favourites only one. The search text and the order never count.
int activeFilterCount(const FilterSelection& selection);

// "Today", "Last 7 days", "Last 30 days", or a custom range's two days as stored, from first, each with
// the abbreviated month, the day and the year in the locale's words: "Mar 4, 2025 – Mar 9, 2025".
QString dateFilterLabel(const CaptureSearchFilters& filters, const QTimeZone& timeZone,
                        const QLocale& locale = QLocale());

// The chips of the active filters in row order: date, capture type, source application (named as in
// the list, else by its identifier), category, one per tag in tag order, favourites.
QList<FilterChip> filterChips(const FilterSelection& selection, const QList<SourceApplication>& applications,
                              const QTimeZone& timeZone, const QLocale& locale = QLocale());

// The day a date field shows for a moment, and the moment a day chosen there stands for (its start).
QDate dayOf(Timestamp moment, const QTimeZone& timeZone);
Timestamp startOfDay(QDate day, const QTimeZone& timeZone);

// Sets the preset; a preset with a window also sets from and to to its first and last day, so the date
// fields show the days it covers. Any time leaves from and to alone.
void selectDatePreset(CaptureSearchFilters& filters, CaptureDatePreset preset, Timestamp now,
                      const QTimeZone& timeZone);
// Either end switches to the custom range and pulls the other end along so that from is never after to.
void setCustomFrom(CaptureSearchFilters& filters, Timestamp date);
void setCustomTo(CaptureSearchFilters& filters, Timestamp date);

// Adds the comma-separated tags of the text, trimmed and as typed, leaving out empty parts and tags
// whose folded key is already there (those added earlier in the same text included). Answers whether
// any was added.
bool addFilterTags(CaptureSearchFilters& filters, const QString& text);
// Removes every tag exactly equal to the text; answers whether any was.
bool removeFilterTag(CaptureSearchFilters& filters, const QString& tag);

} // namespace tessary
