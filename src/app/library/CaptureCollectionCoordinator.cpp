/*
 * Stands between the flat list of captures and a grid addressed by section and item. refresh()
 * compares the list and the wanted arrangement with what was last shown, and then either regroups
 * and reloads the grid or updates the visible cards in place. Flat indices are the common
 * currency: flatIndex() and indexPath() convert them using the sections regroup() builds.
 * Selection flows both ways, and m_applyingSelection keeps a selection applied to the grid from
 * being written back as if the user had made it.
 */
#include "app/library/CaptureCollectionCoordinator.h"

#include "app/library/CardPreviewSource.h"
#include "app/model/LibraryList.h"
#include "app/model/LibrarySelection.h"
#include "app/model/VisibleItems.h"
#include "core/common/DateFormatting.h"

#include <QScrollBar>

#include <algorithm>

namespace tessary {

namespace {

// Ids looked up one by one in the shown list before its index is made.
constexpr qsizetype kLookupsWithoutIndex = 8;

} // namespace

// Members are initialised in the order the class declares them, so m_calendar and m_options must
// be declared before m_environment, which is built from them.
CaptureCollectionCoordinator::CaptureCollectionCoordinator(TessaryCollectionView& grid,
                                                           const LibraryList& list,
                                                           LibrarySelection& selection,
                                                           CardPreviewSource& previews, GridCalendar calendar,
                                                           std::function<GridArrangement()> arrangement,
                                                           CaptureGridOptions options, QObject* owner)
    : QObject(owner)
    , m_collection(&grid)
    , m_list(list)
    , m_selection(selection)
    , m_calendar(std::move(calendar))
    , m_arrangement(std::move(arrangement))
    , m_options(std::move(options))
    , m_environment{.previews = CardPreviews{.shared = &previews, .loader = m_options.thumbnail},
                    .match = m_options.match,
                    .calendar = m_calendar,
                    .restores = m_options.restores}
{
    grid.setAllowsMultipleSelection(true);
    grid.setCopiesSelection(m_options.copies);
    grid.setSource(&m_list, &m_environment);
    connect(&grid, &TessaryCollectionView::openSelectionRequested, this,
            &CaptureCollectionCoordinator::openSelected);
    connect(&grid, &TessaryCollectionView::deleteSelectionRequested, this,
            &CaptureCollectionCoordinator::deleteSelected);
    connect(&grid, &TessaryCollectionView::copySelectionRequested, this,
            &CaptureCollectionCoordinator::copySelected);
    connect(&grid, &TessaryCollectionView::selectionChanged, this,
            &CaptureCollectionCoordinator::gridSelectionChanged);
    // The grid sends a flat row. itemAt() turns down a row that is no longer in the list or not
    // yet read, so such a request is dropped.
    connect(&grid, &TessaryCollectionView::openRowRequested, this, [this](qsizetype row) {
        if (const std::optional<LibraryItem> item = itemAt(row))
            emit openRequested(*item);
    });
    connect(&grid, &TessaryCollectionView::selectRowRequested, this, [this](qsizetype row) {
        if (const std::optional<LibraryItem> item = itemAt(row))
            selectItem(item->id);
    });
    connect(&grid, &TessaryCollectionView::restoreRowRequested, this, [this](qsizetype row) {
        const std::optional<LibraryItem> item = itemAt(row);
        if (item && m_options.restores)
            emit restoreRequested(*item);
    });
    connect(&m_list, &LibraryList::modelReset, this, [this] { refresh(true); });
    connect(&m_list, &LibraryList::rowsInserted, this, &CaptureCollectionCoordinator::rowsInserted);
    connect(&m_list, &LibraryList::rowsRemoved, this, &CaptureCollectionCoordinator::rowsRemoved);
    connect(&m_list, &LibraryList::dataChanged, this, &CaptureCollectionCoordinator::rowsChanged);
    // Both signals can fire for one change of selection; scheduleSelection() folds them into a
    // single pass.
    for (auto changed : {&LibrarySelection::selectedIDChanged, &LibrarySelection::selectedIDsChanged})
        connect(&m_selection, changed, this, &CaptureCollectionCoordinator::scheduleSelection);
}

CaptureCollectionCoordinator::~CaptureCollectionCoordinator()
{
    if (!m_collection)
        return;
    // Cards are reset while the grid still has its source. The source must then be cleared,
    // because the grid was given a pointer to m_environment, which dies with this object.
    for (const IndexPath& path : m_collection->indexPathsForVisibleItems()) {
        if (TessaryScreenshotCard* card = m_collection->cardAt(path))
            card->reset();
    }
    m_collection->setSource(nullptr, nullptr);
    disconnect(m_collection, nullptr, this, nullptr);
    m_collection->setCopiesSelection(false);
}

const LibraryRows& CaptureCollectionCoordinator::items() const
{
    return m_list.rows();
}

std::optional<LibraryItem> CaptureCollectionCoordinator::itemAt(qsizetype row) const
{
    // Rows still waiting to be read lie past the end of items(), so they have no item here even
    // though the grid has places for them.
    if (row < 0 || row >= items().size())
        return std::nullopt;
    return items().at(row);
}

void CaptureCollectionCoordinator::scheduleSelection()
{
    if (m_selectionScheduled)
        return;
    m_selectionScheduled = true;
    // Queued so that the primary id and the whole set have both settled before the grid is
    // touched. Applying at the first signal could show a half-changed selection.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_selectionScheduled = false;
            // Before the first fill there are no sections to map ids onto; refresh() applies the
            // selection itself once it has filled the grid.
            if (!m_filled)
                return;
            m_applyingSelection = true;
            applySelection(false);
            m_applyingSelection = false;
        },
        Qt::QueuedConnection);
}

// Identifies the day the headers were made for, as in "1700006400-Europe/London". It changes at
// midnight and on a change of time zone, and refresh() then regroups even if no capture changed,
// so that Today and Yesterday stay right.
QString CaptureCollectionCoordinator::dayKey() const
{
    const QTimeZone zone = m_calendar.timeZone();
    const std::optional<DateInterval> today = dayInterval(m_calendar.now(), zone);
    const QString start = today ? QString::number(today->start.unixSeconds, 'f', 0) : QString();
    return start + QLatin1Char('-') + QString::fromLatin1(zone.id());
}

void CaptureCollectionCoordinator::rearrange()
{
    // Once the grid is filled this does not count as a list reset, so the order is not compared
    // again; only a different grouping, day or number of pending rows rebuilds the sections.
    refresh(!m_filled);
}

void CaptureCollectionCoordinator::refresh(bool listReset)
{
    const GridArrangement wanted = m_arrangement ? m_arrangement() : GridArrangement{};
    // Compared before m_filter is overwritten. A new filter sends the grid to the top instead of
    // restoring its scroll position.
    const bool filterChanged = wanted.filter != m_filter;
    m_filter = wanted.filter;
    // Held through the reload as well as the final applySelection(), since a selection change
    // signalled by the grid in between would otherwise overwrite the user's selection in the
    // model.
    m_applyingSelection = true;
    if (m_collection)
        m_collection->cardHeight = wanted.hasSearch ? kSearchCardHeight : kCardHeight;

    const QString day = dayKey();
    if (listReset || !m_filled || wanted.groupByDate != m_grouped || day != m_dateContext ||
        m_list.pendingRows() != m_pendingRows) {
        // orderChanged() may walk every row, so it is asked only when the list was reset or has
        // never been shown.
        const bool newOrder = (listReset || !m_filled) && orderChanged();
        const bool reload = newOrder || wanted.groupByDate != m_grouped || day != m_dateContext ||
                            m_list.pendingRows() != m_pendingRows;
        // Rows that were waiting to be read keep their place on screen when they fill in: the day
        // headers they bring move everything below them.
        // Scrolled to the end, the grid stays there.
        std::optional<qsizetype> anchor;
        bool atEnd = false;
        // m_pendingRows and m_sections still describe the old grid here, because regroup()
        // replaces them further down. The scroll state and the anchor must therefore be read
        // before it runs.
        if (reload && m_pendingRows > 0 && m_collection) {
            const QScrollBar* bar = m_collection->verticalScrollBar();
            const std::vector<IndexPath> shown = m_collection->indexPathsForVisibleItems();
            atEnd = bar->value() > 0 && bar->value() == bar->maximum();
            // The anchor is kept as a flat index because sections can split when pending rows are
            // read: item 4 of one day may become item 1 of the next, while its flat index is
            // unchanged.
            if (!shown.empty())
                anchor = flatIndex(shown.front());
        }
        m_filled = true;
        m_dateContext = day;
        m_grouped = wanted.groupByDate;
        // Equal ids may come in a new object. Taking that object even without a new order lets the
        // next orderChanged() answer by comparing pointers.
        if (newOrder || m_list.ids())
            takeIDs();
        if (reload) {
            regroup();
            if (m_collection) {
                qsizetype largest = 0;
                for (const Section& section : std::as_const(m_sections))
                    largest = std::max(largest, section.end - section.start);
                // Capped at 2^30, which fits an int, so the narrowing cast cannot overflow on a
                // huge section.
                m_collection->largestSectionCount = int(std::min<qsizetype>(largest, 1 << 30));
                m_collection->updateItemSize();
                m_collection->reloadData(gridSections());
                // Looked up in the new sections. An anchor row that is still pending gives no
                // path, and the grid is then not scrolled to it.
                const std::optional<IndexPath> anchorPath = anchor ? indexPath(*anchor) : std::nullopt;
                if (atEnd && !filterChanged)
                    m_collection->verticalScrollBar()->setValue(m_collection->verticalScrollBar()->maximum());
                else if (anchorPath && !filterChanged)
                    m_collection->scrollToItem(*anchorPath);
            }
        } else if (m_collection) {
            // Same captures in the same order: the cards on screen take the new contents in place.
            m_collection->cancelDeferredScroll();
            // The flat index may belong to a pending row, since flatIndex() covers those too.
            for (const IndexPath& path : m_collection->indexPathsForVisibleItems()) {
                const std::optional<qsizetype> flat = flatIndex(path);
                if (TessaryScreenshotCard* card = m_collection->cardAt(path); card && flat)
                    card->showRow(*flat);
            }
        }
    }
    applySelection(filterChanged);
    m_applyingSelection = false;
}

void CaptureCollectionCoordinator::applySelection(bool filterChanged)
{
    if (m_collection) {
        // Runs on every pass, so a card height changed by a search takes effect even when nothing
        // was reloaded.
        m_collection->updateItemSize();
        const QSet<QString>& wanted = m_selection.selectedIDs();
        TessaryCollectionView::Selection paths;
        // Each lookup without the index scans the list. Up to 8 ids are looked up that way; from 9
        // on, building the index once replaces the repeated scans.
        if (wanted.size() > kLookupsWithoutIndex)
            indexIDs();
        for (const QString& id : std::as_const(wanted)) {
            const std::optional<qsizetype> found = flatIndexOf(id);
            // A selected id that is not shown is skipped for the grid but stays in the model's
            // selection.
            if (!found)
                continue;
            if (const std::optional<IndexPath> path = indexPath(*found))
                paths.insert(*path);
        }
        // Setting only a different selection spares the grid needless work when the change came
        // from the grid itself.
        if (paths != m_collection->selectionIndexPaths())
            m_collection->setSelectionIndexPaths(std::move(paths));
        if (filterChanged)
            m_collection->scrollToTop();
    }
}

bool CaptureCollectionCoordinator::orderChanged() const
{
    const std::shared_ptr<const LibraryItemIDs>& listed = m_list.ids();
    // The list hands the same ids again for captures that kept their places.
    if (listed && listed == m_ids)
        return false;
    const LibraryRows& rows = items();
    if (!m_ids || rows.size() != m_ids->size())
        return true;
    // Both sides have the same length from here on, so the comparisons below need no further
    // bounds check.
    if (listed)
        return *listed != *m_ids;
    const LibraryItemIDs& shown = *m_ids;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        if (rows.at(index).id != shown.at(index))
            return true;
    }
    return false;
}

void CaptureCollectionCoordinator::takeIDs()
{
    // The list's own ids are shared where it has them. Otherwise they are copied out of the rows,
    // because the rows are read live from the list and could not serve as a record of what was
    // shown before.
    m_ids = m_list.ids() ? m_list.ids() : std::make_shared<const LibraryItemIDs>(items());
}

GridSections CaptureCollectionCoordinator::gridSections() const
{
    // Ungrouped sections get a header height of 0, which leaves no space above the cards.
    GridSections sections{.counts = {}, .titles = {}, .headerHeight = m_grouped ? kSectionHeaderHeight : 0};
    sections.counts.reserve(size_t(m_sections.size()));
    sections.titles.reserve(m_sections.size());
    for (const Section& section : m_sections) {
        sections.counts.push_back(section.end - section.start);
        sections.titles.append(section.title);
    }
    return sections;
}

void CaptureCollectionCoordinator::regroup()
{
    const LibraryRows& shown = items();
    // Flat positions may have moved, so the index is thrown away here and rebuilt by indexIDs()
    // when next needed.
    m_indices.clear();
    m_indexed = false;
    m_sections.clear();
    m_pendingRows = m_list.pendingRows();
    if (!m_grouped) {
        // Pending rows are counted in: 40 shown and 10 pending give one section from 0 to 50. The
        // end is exclusive.
        m_sections.append(Section{.title = {}, .start = 0, .end = shown.size() + m_pendingRows});
        return;
    }
    const QTimeZone zone = m_calendar.timeZone();
    const Timestamp now = m_calendar.now();
    const std::optional<DateInterval> today = dayInterval(now, zone);
    // A moment just before today's start lies in yesterday however long that day was, which
    // subtracting 24 hours would not ensure around a clock change.
    const std::optional<DateInterval> yesterday =
        today ? dayInterval(today->start + -1.0, zone) : std::optional<DateInterval>();
    qsizetype start = 0;
    // Sections are runs of neighbouring rows, so a list not ordered by date can give the same day
    // more than one section. An item whose day cannot be worked out forms a section of its own,
    // titled from its own time.
    while (start < shown.size()) {
        const Timestamp first = shown.at(start).createdAt;
        const std::optional<DateInterval> day = dayInterval(first, zone);
        qsizetype end = start + 1;
        // A run ends at the first item outside its first item's day.
        while (end < shown.size() && day && shown.at(end).createdAt >= day->start &&
               shown.at(end).createdAt < day->end)
            ++end;
        QString title;
        if (day && today && day->start == today->start)
            title = QStringLiteral("Today");
        else if (day && yesterday && day->start == yesterday->start)
            title = QStringLiteral("Yesterday");
        else
            title = DateFormatting::longDate(day ? day->start : first, zone);
        m_sections.append(Section{.title = title, .start = start, .end = end});
        start = end;
    }
    // The rows still to be read close the last day shown until their own days are known.
    if (m_pendingRows > 0 && m_sections.isEmpty())
        m_sections.append(Section{.title = {}, .start = 0, .end = m_pendingRows});
    else if (m_pendingRows > 0)
        m_sections.last().end += m_pendingRows;
}

std::optional<qsizetype> CaptureCollectionCoordinator::flatIndexOf(const QString& id) const
{
    // A built index is trusted completely: an id missing from it is reported as not shown, without
    // a scan. It must therefore be cleared whenever rows move.
    if (m_indexed) {
        const auto found = m_indices.constFind(id);
        return found == m_indices.cend() ? std::nullopt : std::optional<qsizetype>(*found);
    }
    // A repeated id is selected by its first occurrence.
    const LibraryRows& shown = items();
    const auto found =
        std::find_if(shown.cbegin(), shown.cend(), [&](const LibraryItem& item) { return item.id == id; });
    return found == shown.cend() ? std::nullopt : std::optional<qsizetype>(found - shown.cbegin());
}

void CaptureCollectionCoordinator::indexIDs() const
{
    if (m_indexed)
        return;
    const LibraryRows& shown = items();
    m_indices.reserve(shown.size());
    // From the end, so a repeated id keeps its first place.
    for (qsizetype index = shown.size() - 1; index >= 0; --index)
        m_indices.insert(shown.at(index).id, index);
    m_indexed = true;
}

// The result can lie at or past items().size(), because the last section includes pending rows.
// Check it against the size before reading an item with it.
std::optional<qsizetype> CaptureCollectionCoordinator::flatIndex(IndexPath path) const
{
    if (path.section < 0 || path.section >= m_sections.size())
        return std::nullopt;
    const Section& section = m_sections[path.section];
    if (path.item < 0 || path.item >= section.end - section.start)
        return std::nullopt;
    return section.start + path.item;
}

std::optional<IndexPath> CaptureCollectionCoordinator::indexPath(qsizetype flat) const
{
    // Unlike flatIndex(), this refuses pending rows, so they are neither selected nor scrolled to
    // from here.
    if (flat < 0 || flat >= items().size())
        return std::nullopt;
    // The first section ending after flat; sections cover the items in order without gaps.
    const auto found =
        std::upper_bound(m_sections.cbegin(), m_sections.cend(), flat,
                         [](qsizetype value, const Section& section) { return value < section.end; });
    if (found == m_sections.cend())
        return std::nullopt;
    return IndexPath{int(found - m_sections.cbegin()), flat - found->start};
}

QList<qsizetype> CaptureCollectionCoordinator::selectedFlatIndices() const
{
    QList<qsizetype> flats;
    if (!m_collection)
        return flats;
    for (const IndexPath& path : m_collection->selectionIndexPaths()) {
        const std::optional<qsizetype> flat = flatIndex(path);
        // Places selected in the grid whose rows are still pending are left out, so callers can
        // read items() at each index returned.
        if (flat && *flat < items().size())
            flats.append(*flat);
    }
    // Sorted into list order, so the first entry is the topmost selected capture, which callers
    // use as the fallback primary.
    std::sort(flats.begin(), flats.end());
    return flats;
}

void CaptureCollectionCoordinator::gridSelectionChanged()
{
    if (m_applyingSelection)
        return;
    const QList<qsizetype> flats = selectedFlatIndices();
    QSet<QString> ids;
    for (qsizetype flat : flats)
        ids.insert(items().at(flat).id);
    const std::optional<QString> current = m_selection.selectedID();
    // The primary stays while it is still among the selected captures, so extending a selection
    // does not move it. Otherwise the first selected capture takes over, or none when the
    // selection is empty.
    if (!(current && ids.contains(*current))) {
        if (!flats.isEmpty())
            m_selection.setSelectedID(items().at(flats.constFirst()).id);
        else
            m_selection.setSelectedID(std::nullopt);
    }
    // After the primary, which narrows the whole selection to itself.
    if (m_selection.selectedIDs() != ids)
        m_selection.setSelectedIDs(ids);
}

std::optional<LibraryItem> CaptureCollectionCoordinator::primarySelectedItem() const
{
    if (!m_collection)
        return std::nullopt;
    const TessaryCollectionView::Selection& selected = m_collection->selectionIndexPaths();
    if (const std::optional<QString>& id = m_selection.selectedID()) {
        if (const std::optional<qsizetype> found = flatIndexOf(*id)) {
            const std::optional<IndexPath> path = indexPath(*found);
            // The model's primary counts only if the grid shows it as selected. The two can differ
            // for a moment, as the model's changes reach the grid through a queued call.
            if (path && selected.contains(*path))
                return items().at(*found);
        }
    }
    const QList<qsizetype> flats = selectedFlatIndices();
    if (flats.isEmpty())
        return std::nullopt;
    return items().at(flats.constFirst());
}

void CaptureCollectionCoordinator::openSelected()
{
    if (const std::optional<LibraryItem> item = primarySelectedItem())
        emit openRequested(*item);
}

void CaptureCollectionCoordinator::copySelected()
{
    // Copies the primary capture alone, even when several are selected.
    if (const std::optional<LibraryItem> item = primarySelectedItem(); item && m_options.copies)
        emit copyRequested(*item);
}

void CaptureCollectionCoordinator::deleteSelected()
{
    QList<LibraryItem> selected;
    // Collected in full before the signal goes out, so the receiver gets copies in list order that
    // do not depend on rows it may then remove.
    for (qsizetype flat : selectedFlatIndices())
        selected.append(items().at(flat));
    if (!selected.isEmpty() && m_options.deletes)
        emit deleteRequested(selected);
}

void CaptureCollectionCoordinator::selectItem(const QString& id)
{
    const std::optional<qsizetype> found = flatIndexOf(id);
    if (!found || !m_collection)
        return;
    const std::optional<IndexPath> path = indexPath(*found);
    if (!path)
        return;
    // The grid is set first, and then the model is given the same single capture. The queued pass
    // this causes finds equal paths and leaves the grid's selection alone.
    m_collection->setSelectionIndexPaths({*path});
    m_selection.setSelectedID(id);
    m_selection.setSelectedIDs({id});
    // Keyboard focus moves to the grid, so that the keys pressed next act on the capture just
    // selected.
    m_collection->setFocus(Qt::OtherFocusReason);
}

} // namespace tessary
