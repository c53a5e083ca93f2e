// Changes of the owner's list applied as rows: the grid's sections and cards follow the rows a change
// touched rather than being made again.
#include "app/library/CaptureCollectionCoordinator.h"

#include "app/model/LibraryList.h"
#include "app/model/VisibleItems.h"
#include "core/common/DateFormatting.h"

#include <algorithm>

namespace tessary {

bool CaptureCollectionCoordinator::takesRowChange(bool moved)
{
    const GridArrangement wanted = m_arrangement ? m_arrangement() : GridArrangement{};
    if (!m_filled || wanted.groupByDate != m_grouped || dayKey() != m_dateContext ||
        wanted.filter != m_filter || m_list.pendingRows() != m_pendingRows) {
        refresh(true);
        return false;
    }
    // Rows that came or went leave the ids only when the list has new ones; a change in place keeps them.
    if (moved)
        m_ids = m_list.ids();
    if (m_collection) {
        m_collection->cardHeight = wanted.hasSearch ? kSearchCardHeight : kCardHeight;
        m_collection->cancelDeferredScroll();
    }
    return true;
}

void CaptureCollectionCoordinator::rowsInserted(const QModelIndex&, int first, int last)
{
    if (!takesRowChange(true))
        return;
    const qsizetype count = qsizetype(last) - first + 1;
    if (count == 1)
        sectionsInserted(first);
    else
        regroup();
    finishRowChange(first, count);
}

void CaptureCollectionCoordinator::rowsRemoved(const QModelIndex&, int first, int last)
{
    if (!takesRowChange(true))
        return;
    const qsizetype count = qsizetype(last) - first + 1;
    for (qsizetype removed = 0; removed < count; ++removed)
        sectionsRemoved(first);
    finishRowChange(first, -count);
}

void CaptureCollectionCoordinator::rowsChanged()
{
    // The captures kept their places, and each card on screen fills again from its row itself.
    if (!takesRowChange(false))
        return;
    m_applyingSelection = true;
    applySelection(false);
    m_applyingSelection = false;
}

void CaptureCollectionCoordinator::finishRowChange(qsizetype first, qsizetype count)
{
    m_indices.clear();
    m_indexed = false;
    m_applyingSelection = true;
    if (m_collection) {
        qsizetype largest = 0;
        for (const Section& section : std::as_const(m_sections))
            largest = std::max(largest, section.end - section.start);
        m_collection->largestSectionCount = int(std::min<qsizetype>(largest, 1 << 30));
        m_collection->shiftItems(first, count, gridSections());
    }
    applySelection(false);
    m_applyingSelection = false;
}

QString CaptureCollectionCoordinator::sectionTitle(Timestamp first) const
{
    const QTimeZone zone = m_calendar.timeZone();
    const std::optional<DateInterval> today = dayInterval(m_calendar.now(), zone);
    const std::optional<DateInterval> yesterday =
        today ? dayInterval(today->start + -1.0, zone) : std::optional<DateInterval>();
    const std::optional<DateInterval> day = dayInterval(first, zone);
    if (day && today && day->start == today->start)
        return QStringLiteral("Today");
    if (day && yesterday && day->start == yesterday->start)
        return QStringLiteral("Yesterday");
    return DateFormatting::longDate(day ? day->start : first, zone);
}

void CaptureCollectionCoordinator::sectionsInserted(qsizetype row)
{
    const LibraryRows& shown = items();
    const auto shift = [&](qsizetype from) {
        for (qsizetype index = from; index < m_sections.size(); ++index) {
            ++m_sections[index].start;
            ++m_sections[index].end;
        }
    };
    // The section of an old row: the first ending after it.
    const auto sectionOf = [&](qsizetype flat) {
        return qsizetype(
            std::upper_bound(m_sections.cbegin(), m_sections.cend(), flat,
                             [](qsizetype value, const Section& section) { return value < section.end; }) -
            m_sections.cbegin());
    };
    if (!m_grouped) {
        if (m_sections.isEmpty())
            m_sections.append(Section{});
        ++m_sections.first().end;
        return;
    }
    const std::optional<DateInterval> day = dayInterval(shown.at(row).createdAt, m_calendar.timeZone());
    const auto sameDay = [&](qsizetype flat) {
        return day && shown.at(flat).createdAt >= day->start && shown.at(flat).createdAt < day->end;
    };
    const qsizetype at = sectionOf(row);
    if (row > 0 && sameDay(row - 1)) {
        // Joins the day of the row before it, at the end of that day or inside it.
        const qsizetype before = sectionOf(row - 1);
        ++m_sections[before].end;
        shift(before + 1);
        return;
    }
    if (at < m_sections.size() && m_sections[at].start < row) {
        // Inside another day's run: the list is not in date order here.
        regroup();
        return;
    }
    if (row + 1 < shown.size() && at < m_sections.size() && sameDay(row + 1)) {
        // Opens the day of the row after it.
        ++m_sections[at].end;
        shift(at + 1);
        return;
    }
    m_sections.insert(at,
                      Section{.title = sectionTitle(shown.at(row).createdAt), .start = row, .end = row + 1});
    shift(at + 1);
}

void CaptureCollectionCoordinator::sectionsRemoved(qsizetype row)
{
    for (qsizetype index = 0; index < m_sections.size(); ++index) {
        Section& section = m_sections[index];
        if (section.end <= row)
            continue;
        if (section.start > row) {
            --section.start;
            --section.end;
            continue;
        }
        --section.end;
    }
    // A day left without captures goes; an ungrouped grid keeps its one section.
    if (m_grouped)
        m_sections.removeIf([](const Section& section) { return section.end == section.start; });
}

} // namespace tessary
