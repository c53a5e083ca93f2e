#include "app/library/CaptureCollectionCoordinator.h"

#include "app/library/CardPreviewSource.h"
#include "app/model/VisibleItems.h"
#include "core/common/DateFormatting.h"

#include <QScrollBar>

#include <algorithm>

namespace tessary {

namespace {

// Ids looked up one by one in the shown list before its index is made.
constexpr qsizetype kLookupsWithoutIndex = 8;

} // namespace

CaptureCollectionView::Coordinator::Coordinator(CaptureCollectionView parent, CardPreviewSource& previews,
                                                GridCalendar calendar, QObject* owner)
    : QObject(owner)
    , m_parent(std::move(parent))
    , m_previews(previews)
    , m_calendar(std::move(calendar))
{}

CaptureCollectionView::Coordinator::~Coordinator()
{
    dismantleView();
}

TessaryCollectionView* CaptureCollectionView::Coordinator::makeView(QWidget* parent)
{
    auto* grid = new TessaryCollectionView(parent);
    grid->setAllowsMultipleSelection(m_parent.selectedIDs.has_value());
    grid->setDataSource(this);
    connect(grid, &TessaryCollectionView::openSelectionRequested, this, &Coordinator::openSelected);
    connect(grid, &TessaryCollectionView::deleteSelectionRequested, this, &Coordinator::deleteSelected);
    connect(grid, &TessaryCollectionView::copySelectionRequested, this, &Coordinator::copySelected);
    grid->setCopiesSelection(m_parent.copies);
    m_collection = grid;
    return grid;
}

void CaptureCollectionView::Coordinator::setSelection(std::optional<QString> selectedID,
                                                      std::optional<QSet<QString>> selectedIDs)
{
    m_parent.selectedID = std::move(selectedID);
    m_parent.selectedIDs = std::move(selectedIDs);
}

QString CaptureCollectionView::Coordinator::dayKey() const
{
    const QTimeZone zone = m_calendar.timeZone();
    const std::optional<DateInterval> today = dayInterval(m_calendar.now(), zone);
    const QString start = today ? QString::number(today->start.unixSeconds, 'f', 0) : QString();
    return start + QLatin1Char('-') + QString::fromLatin1(zone.id());
}

void CaptureCollectionView::Coordinator::updateView(CaptureCollectionView value)
{
    m_parent = std::move(value);
    // A list of the grid's own is kept only as the last new generation's, in m_items.
    LibraryRows offered(std::exchange(m_parent.items, {}));
    if (m_collection)
        m_collection->setCopiesSelection(m_parent.copies);
    const bool filterChanged = m_parent.filter != m_filter;
    m_filter = m_parent.filter;
    m_applyingSelection = true;
    if (m_collection)
        m_collection->cardHeight = m_parent.hasSearch ? kSearchCardHeight : kCardHeight;

    const QString day = dayKey();
    if (m_parent.generation != m_generation || m_parent.groupByDate != m_grouped || day != m_dateContext ||
        m_parent.pendingRows != m_pendingRows) {
        m_generation = m_parent.generation;
        if (m_collection)
            m_collection->contentRevision = m_generation;
        const LibraryRows& items = m_parent.sharedItems ? *m_parent.sharedItems : offered;
        const bool newOrder = orderChanged(items);
        const bool reload = newOrder || m_parent.groupByDate != m_grouped || day != m_dateContext ||
                            m_parent.pendingRows != m_pendingRows;
        // Rows that were waiting to be read keep their place on screen when they fill in: the day
        // headers they bring move everything below them.
        // Scrolled to the end, the grid stays there.
        std::optional<qsizetype> anchor;
        bool atEnd = false;
        if (reload && m_pendingRows > 0 && m_collection) {
            const QScrollBar* bar = m_collection->verticalScrollBar();
            const std::vector<IndexPath> shown = m_collection->indexPathsForVisibleItems();
            atEnd = bar->value() > 0 && bar->value() == bar->maximum();
            if (!shown.empty())
                anchor = flatIndex(shown.front());
        }
        m_dateContext = day;
        m_grouped = m_parent.groupByDate;
        m_orderGeneration = m_parent.orderGeneration;
        m_sharedItems = m_parent.sharedItems;
        // A shared list is read where the owner keeps it; holding it too would make the owner copy it.
        m_items = m_sharedItems ? LibraryRows() : std::move(offered);
        if (newOrder || m_parent.sharedIDs)
            takeIDs();
        if (reload) {
            regroup();
            if (m_collection) {
                qsizetype largest = 0;
                for (const Section& section : std::as_const(m_sections))
                    largest = std::max(largest, section.end - section.start);
                m_collection->largestSectionCount = int(std::min<qsizetype>(largest, 1 << 30));
                m_collection->updateItemSize();
                m_collection->reloadData();
                const std::optional<IndexPath> anchorPath = anchor ? indexPath(*anchor) : std::nullopt;
                if (atEnd && !filterChanged)
                    m_collection->verticalScrollBar()->setValue(m_collection->verticalScrollBar()->maximum());
                else if (anchorPath && !filterChanged)
                    m_collection->scrollToItem(*anchorPath);
            }
        } else if (m_collection) {
            // Same captures in the same order: the cards on screen take the new contents in place.
            for (const IndexPath& path : m_collection->indexPathsForVisibleItems()) {
                if (TessaryScreenshotCard* card = m_collection->cardAt(path))
                    configureItem(*card, path);
            }
        }
    }
    applySelection(filterChanged);
    m_applyingSelection = false;
}

void CaptureCollectionView::Coordinator::applySelection(bool filterChanged)
{
    if (m_collection) {
        m_collection->updateItemSize();
        QSet<QString> wanted;
        if (m_parent.selectedIDs)
            wanted = *m_parent.selectedIDs;
        else if (m_parent.selectedID)
            wanted = {*m_parent.selectedID};
        TessaryCollectionView::Selection paths;
        if (wanted.size() > kLookupsWithoutIndex)
            indexIDs();
        for (const QString& id : std::as_const(wanted)) {
            const std::optional<qsizetype> found = flatIndexOf(id);
            if (!found)
                continue;
            if (const std::optional<IndexPath> path = indexPath(*found))
                paths.insert(*path);
        }
        if (paths != m_collection->selectionIndexPaths())
            m_collection->setSelectionIndexPaths(std::move(paths));
        if (filterChanged)
            m_collection->scrollToTop();
    }
}

void CaptureCollectionView::Coordinator::dismantleView()
{
    if (!m_collection)
        return;
    for (const IndexPath& path : m_collection->indexPathsForVisibleItems()) {
        if (TessaryScreenshotCard* card = m_collection->cardAt(path))
            card->reset();
    }
    m_collection->setDataSource(nullptr);
    disconnect(m_collection, nullptr, this, nullptr);
    m_collection->setCopiesSelection(false);
    m_cardItems.clear();
    m_items = LibraryRows();
    m_sharedItems = nullptr;
    m_ids.reset();
    m_indices.clear();
    m_indexed = false;
    m_collection = nullptr;
}

bool CaptureCollectionView::Coordinator::orderChanged(const LibraryRows& items) const
{
    if (m_parent.orderGeneration && m_orderGeneration && *m_parent.orderGeneration == *m_orderGeneration)
        return false;
    // The owner hands the same ids again for a list whose captures kept their places.
    if (m_parent.sharedIDs && m_parent.sharedIDs == m_ids)
        return false;
    if (!m_ids || items.size() != m_ids->size())
        return true;
    if (m_parent.sharedIDs)
        return *m_parent.sharedIDs != *m_ids;
    const LibraryItemIDs& shown = *m_ids;
    for (qsizetype index = 0; index < items.size(); ++index) {
        if (items.at(index).id != shown.at(index))
            return true;
    }
    return false;
}

void CaptureCollectionView::Coordinator::takeIDs()
{
    m_ids = m_parent.sharedIDs ? m_parent.sharedIDs : std::make_shared<const LibraryItemIDs>(items());
}

void CaptureCollectionView::Coordinator::regroup()
{
    const LibraryRows& shown = items();
    m_indices.clear();
    m_indexed = false;
    m_sections.clear();
    m_pendingRows = m_parent.pendingRows;
    if (!m_grouped) {
        m_sections.append(Section{.title = {}, .start = 0, .end = shown.size() + m_pendingRows});
        return;
    }
    const QTimeZone zone = m_calendar.timeZone();
    const Timestamp now = m_calendar.now();
    const std::optional<DateInterval> today = dayInterval(now, zone);
    const std::optional<DateInterval> yesterday =
        today ? dayInterval(today->start + -1.0, zone) : std::optional<DateInterval>();
    qsizetype start = 0;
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

std::optional<qsizetype> CaptureCollectionView::Coordinator::flatIndexOf(const QString& id) const
{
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

void CaptureCollectionView::Coordinator::indexIDs() const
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

std::optional<qsizetype> CaptureCollectionView::Coordinator::flatIndex(IndexPath path) const
{
    if (path.section < 0 || path.section >= m_sections.size())
        return std::nullopt;
    const Section& section = m_sections[path.section];
    if (path.item < 0 || path.item >= section.end - section.start)
        return std::nullopt;
    return section.start + path.item;
}

std::optional<IndexPath> CaptureCollectionView::Coordinator::indexPath(qsizetype flat) const
{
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

qsizetype CaptureCollectionView::Coordinator::numberOfItems(int section) const
{
    const Section& found = m_sections[section];
    return found.end - found.start;
}

int CaptureCollectionView::Coordinator::headerHeight() const
{
    return m_grouped ? kSectionHeaderHeight : 0;
}

QString CaptureCollectionView::Coordinator::headerTitle(int section) const
{
    return section >= 0 && section < m_sections.size() ? m_sections[section].title : QString();
}

void CaptureCollectionView::Coordinator::configureItem(TessaryScreenshotCard& card, IndexPath path)
{
    const std::optional<qsizetype> flat = flatIndex(path);
    if (!flat)
        return;
    if (*flat >= items().size()) {
        // A row not read yet.
        card.reset();
        m_cardItems.remove(&card);
        return;
    }
    const LibraryItem& item = items().at(*flat);
    const std::optional<LibrarySearchResult> match =
        m_parent.match ? m_parent.match(item) : std::optional<LibrarySearchResult>();
    card.configureCard(item, match, CardPreviews{.shared = &m_previews, .loader = m_parent.thumbnail},
                       m_calendar.now(), m_calendar.timeZone());
    m_cardItems.insert(&card, item);
    card.offerRestore(item.trashedAt && m_parent.restores);
    connect(&card, &TessaryScreenshotCard::openRequested, this, &Coordinator::cardOpened,
            Qt::UniqueConnection);
    connect(&card, &TessaryScreenshotCard::selectRequested, this, &Coordinator::cardSelected,
            Qt::UniqueConnection);
    connect(&card, &TessaryScreenshotCard::restoreRequested, this, &Coordinator::cardRestored,
            Qt::UniqueConnection);
}

void CaptureCollectionView::Coordinator::cardOpened()
{
    const auto found = m_cardItems.constFind(qobject_cast<TessaryScreenshotCard*>(sender()));
    if (found != m_cardItems.cend())
        emit openRequested(*found);
}

void CaptureCollectionView::Coordinator::cardSelected()
{
    const auto found = m_cardItems.constFind(qobject_cast<TessaryScreenshotCard*>(sender()));
    if (found != m_cardItems.cend())
        selectItem(found->id);
}

void CaptureCollectionView::Coordinator::cardRestored()
{
    const auto found = m_cardItems.constFind(qobject_cast<TessaryScreenshotCard*>(sender()));
    if (found != m_cardItems.cend() && m_parent.restores)
        emit restoreRequested(*found);
}

void CaptureCollectionView::Coordinator::didEndDisplaying(TessaryScreenshotCard& card)
{
    card.cancelPreview();
}

QList<qsizetype> CaptureCollectionView::Coordinator::selectedFlatIndices() const
{
    QList<qsizetype> flats;
    if (!m_collection)
        return flats;
    for (const IndexPath& path : m_collection->selectionIndexPaths()) {
        const std::optional<qsizetype> flat = flatIndex(path);
        if (flat && *flat < items().size())
            flats.append(*flat);
    }
    std::sort(flats.begin(), flats.end());
    return flats;
}

void CaptureCollectionView::Coordinator::selectionChanged()
{
    if (m_applyingSelection)
        return;
    const QList<qsizetype> flats = selectedFlatIndices();
    QSet<QString> ids;
    for (qsizetype flat : flats)
        ids.insert(items().at(flat).id);
    const std::optional<QString> current = m_parent.selectedID;
    if (!(current && ids.contains(*current))) {
        if (!flats.isEmpty())
            emit selectedIDChanged(items().at(flats.constFirst()).id);
        else
            emit selectedIDChanged(std::nullopt);
    }
    // After the primary: an owner that resets the set when the primary changes ends with the full set.
    if (m_parent.selectedIDs && *m_parent.selectedIDs != ids)
        emit selectedIDsChanged(ids);
}

std::optional<LibraryItem> CaptureCollectionView::Coordinator::primarySelectedItem() const
{
    if (!m_collection)
        return std::nullopt;
    const TessaryCollectionView::Selection& selected = m_collection->selectionIndexPaths();
    if (const std::optional<QString>& id = m_parent.selectedID) {
        if (const std::optional<qsizetype> found = flatIndexOf(*id)) {
            const std::optional<IndexPath> path = indexPath(*found);
            if (path && selected.contains(*path))
                return items().at(*found);
        }
    }
    const QList<qsizetype> flats = selectedFlatIndices();
    if (flats.isEmpty())
        return std::nullopt;
    return items().at(flats.constFirst());
}

void CaptureCollectionView::Coordinator::openSelected()
{
    if (const std::optional<LibraryItem> item = primarySelectedItem())
        emit openRequested(*item);
}

void CaptureCollectionView::Coordinator::copySelected()
{
    if (const std::optional<LibraryItem> item = primarySelectedItem(); item && m_parent.copies)
        emit copyRequested(*item);
}

void CaptureCollectionView::Coordinator::deleteSelected()
{
    QList<LibraryItem> selected;
    for (qsizetype flat : selectedFlatIndices())
        selected.append(items().at(flat));
    if (!selected.isEmpty() && m_parent.deletes)
        emit deleteRequested(selected);
}

void CaptureCollectionView::Coordinator::selectItem(const QString& id)
{
    const std::optional<qsizetype> found = flatIndexOf(id);
    if (!found || !m_collection)
        return;
    const std::optional<IndexPath> path = indexPath(*found);
    if (!path)
        return;
    m_collection->setSelectionIndexPaths({*path});
    emit selectedIDChanged(id);
    if (m_parent.selectedIDs)
        emit selectedIDsChanged({id});
    m_collection->setFocus(Qt::OtherFocusReason);
}

} // namespace tessary
