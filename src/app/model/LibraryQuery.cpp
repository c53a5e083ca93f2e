/*
 * Holds what the user asks to see and turns it into search requests. The setters follow one
 * pattern: an equal value is ignored, a new one is stored, its own signal is emitted and then
 * changed(). Nothing is searched here; makeSearchRequest reads the stored state, the clock and the
 * time zone whenever it is called, so a request reflects the moment it is made.
 */
#include "app/model/LibraryQuery.h"

#include "app/model/AssignChanged.h"
#include "core/common/Clock.h"

#include <algorithm>
#include <utility>

namespace tessary {

namespace {

// The filter's window narrowed to today; an empty window when they do not meet.
std::optional<DateInterval> withinToday(const std::optional<DateInterval>& filter,
                                        const std::optional<DateInterval>& today)
{
    // Without a window for today the filter's own window stands, which may be none.
    if (!today)
        return filter;
    // A missing filter leaves today's bounds as they are.
    const Timestamp start = std::max(filter ? filter->start : today->start, today->start);
    const Timestamp end = std::min(filter ? filter->end : today->end, today->end);
    // The end never falls before the start. With a filter of 0 to 10 and today at 24 to 48, start
    // is 24 and end is 10, so the window becomes 24 to 24.
    return DateInterval{.start = start, .end = std::max(start, end)};
}

} // namespace

LibraryQuery::LibraryQuery(Clock& clock, std::function<QTimeZone()> timeZone, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
    , m_timeZone(std::move(timeZone))
{
    m_state.filters = CaptureSearchFilters(m_clock.now());
}

void LibraryQuery::setQuery(QString query)
{
    if (!assignChanged(m_query, std::move(query)))
        return;
    emit queryChanged();
    emit changed();
}

void LibraryQuery::setSection(QString section)
{
    if (section == m_state.section)
        return;
    // The old section is kept because leaving Protected clears the search text just as entering it
    // does.
    const QString previous = std::exchange(m_state.section, std::move(section));
    emit sectionChanged();
    m_protectedViewActive = m_state.section == kProtectedSection;
    emit protectedViewActiveChanged();
    // The search text does not cross into or out of the Protected section.
    if (m_state.section == kProtectedSection || previous == kProtectedSection)
        setQuery(QString());
    // When the search text was cleared above, setQuery has already emitted changed() once, with
    // the new section in place; this one comes in addition.
    emit changed();
}

void LibraryQuery::setCategory(QString category)
{
    if (!assignChanged(m_state.category, std::move(category)))
        return;
    emit categoryChanged();
    emit changed();
}

void LibraryQuery::setSourceApplicationID(std::optional<QString> id)
{
    if (!assignChanged(m_state.sourceApplicationID, std::move(id)))
        return;
    emit sourceApplicationIDChanged();
    emit changed();
}

void LibraryQuery::setFilters(CaptureSearchFilters filters)
{
    if (!assignChanged(m_state.filters, std::move(filters)))
        return;
    emit filtersChanged();
    emit changed();
}

void LibraryQuery::setSort(LibrarySearchSort sort)
{
    if (!assignChanged(m_sort, sort))
        return;
    emit sortChanged();
    emit changed();
}

void LibraryQuery::resetFilters()
{
    // The reset is made on a copy, and the setters then compare it with the live state, so that
    // only the parts that differ are announced. Up to three changed() signals can follow.
    VisibleFilterState cleared = m_state;
    tessary::resetFilters(cleared, m_clock.now());
    setFilters(std::move(cleared.filters));
    setCategory(std::move(cleared.category));
    setSourceApplicationID(std::move(cleared.sourceApplicationID));
}

bool LibraryQuery::hasSearchText() const
{
    return tessary::hasSearchText(m_query);
}

LibrarySearchRequest LibraryQuery::makeSearchRequest(qint64 offset) const
{
    const QString& section = m_state.section;
    // The time and the zone are read once, so that the filter's window and today's are worked out
    // from the same instant.
    const Timestamp now = m_clock.now();
    const QTimeZone timeZone = m_timeZone();

    std::optional<DateInterval> interval = m_state.filters.dateInterval(now, timeZone);
    if (section == u"Today")
        interval = withinToday(interval, dayInterval(now, timeZone));

    // A chosen category wins over the section. Only when all categories are shown does a section
    // that is not built in serve as the category, under its own name.
    std::optional<QString> category;
    if (m_state.category != kAllCategories)
        category = m_state.category;
    else if (!isBuiltInSection(section))
        category = section;

    // The section overrides the filter bar: in Recordings the request asks for videos even if the
    // filter is set to images.
    std::optional<MediaKind> mediaKind = m_state.filters.mediaKind;
    if (section == u"Recordings")
        mediaKind = MediaKind::video;
    else if (section == u"Screenshots")
        mediaKind = MediaKind::image;

    return LibrarySearchRequest{
        .query = m_query,
        .favoritesOnly = section == u"Favorites" || m_state.filters.favoritesOnly,
        .dateInterval = interval,
        .category = category,
        .mediaKind = mediaKind,
        .sourceApplicationID = m_state.sourceApplicationID,
        .limit = kSearchPageSize + 1,
        .offset = offset,
        .trashOnly = section == u"Trash",
        .tags = m_state.filters.tags,
        .sort = m_sort,
    }
        .normalized();
}

} // namespace tessary
