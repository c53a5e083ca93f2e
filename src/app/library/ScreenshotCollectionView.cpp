/*
 * Ties a library query and search to the card grid through a coordinator, which is given a search
 * matcher and a callback that reads the query's arrangement afresh. The coordinator's open,
 * delete, copy and restore requests leave through the view's own signals. Query and search changes
 * only mark an update as pending, and the queued updateGrid then has the coordinator rearrange.
 * The signature functions turn the query into texts that can be compared.
 */
#include "app/library/ScreenshotCollectionView.h"

#include "app/library/CaptureCollectionCoordinator.h"
#include "app/model/LibraryQuery.h"
#include "app/model/LibrarySearch.h"

#include <QVBoxLayout>

namespace tessary {

ScreenshotCollectionView::ScreenshotCollectionView(const LibraryList& list, LibrarySelection& selection,
                                                   const LibraryQuery& query, const LibrarySearch& search,
                                                   CardPreviewSource& previews, GridCalendar calendar,
                                                   QWidget* parent)
    : QWidget(parent)
    , m_query(query)
    , m_grid(new TessaryCollectionView(this))
{
    // The matcher keeps this pointer for as long as the coordinator lives, so the search has to
    // outlive it.
    const LibrarySearch* searched = &search;
    m_coordinator = new CaptureCollectionCoordinator(
        *m_grid, list, selection, previews, std::move(calendar), [this] { return arrangement(); },
        CaptureGridOptions{
            .match = [searched](const LibraryItem& item) { return searched->searchMatch(item); },
            .thumbnail = {},
            .deletes = true,
            .copies = true,
            .restores = true,
        },
        this);
    connect(m_coordinator, &CaptureCollectionCoordinator::openRequested, this,
            &ScreenshotCollectionView::openRequested);
    connect(m_coordinator, &CaptureCollectionCoordinator::deleteRequested, this,
            &ScreenshotCollectionView::trashRequested);
    connect(m_coordinator, &CaptureCollectionCoordinator::copyRequested, this,
            &ScreenshotCollectionView::copyRequested);
    connect(m_coordinator, &CaptureCollectionCoordinator::restoreRequested, this,
            &ScreenshotCollectionView::restoreRequested);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    // The grid follows the list and the selection itself; the query's arrangement reaches it once per
    // turn.
    for (auto changed : {&LibraryQuery::queryChanged, &LibraryQuery::sectionChanged,
                         &LibraryQuery::categoryChanged, &LibraryQuery::sourceApplicationIDChanged,
                         &LibraryQuery::filtersChanged, &LibraryQuery::sortChanged})
        connect(&m_query, changed, this, &ScreenshotCollectionView::scheduleUpdate);
    connect(&search, &LibrarySearch::searchResultsChanged, this, &ScreenshotCollectionView::scheduleUpdate);
    updateGrid();
}

// Left to the base class, the children would go in the order they were added, and the grid was
// added first.
ScreenshotCollectionView::~ScreenshotCollectionView()
{
    // The coordinator leaves the grid before either goes.
    delete m_coordinator;
}

// Seventeen significant digits tell any two doubles apart, so a small change of a date still
// changes the text. Fields are joined by 0x1E and tags by 0x1F: the two tags a and b start with
// "2:", while one tag that holds a, 0x1F and b starts with "1:".
QString filtersSignature(const CaptureSearchFilters& filters)
{
    return QStringList{
        filters.datePreset.rawValue(),
        QString::number(filters.from.unixSeconds, 'g', 17),
        QString::number(filters.to.unixSeconds, 'g', 17),
        filters.mediaKind ? mediaKindRawValue(*filters.mediaKind) : QString(),
        // Counted, so tags holding the separator cannot pass for other tags.
        QString::number(filters.tags.size()) + QLatin1Char(':') + filters.tags.join(QChar(0x1F)),
        filters.favoritesOnly ? QStringLiteral("favorites") : QStringLiteral("all"),
    }
        .join(QChar(0x1E));
}

QStringList gridFilterSignature(const LibraryQuery& query)
{
    return {query.section(),
            query.category(),
            query.query(),
            query.sourceApplicationID().value_or(QString()),
            filtersSignature(query.filters()),
            query.sort().rawValue()};
}

// Date groups are given up only when results are sorted by relevance and there is search text;
// relevance without a search still groups by date.
GridArrangement ScreenshotCollectionView::arrangement() const
{
    return GridArrangement{
        .filter = gridFilterSignature(m_query),
        .groupByDate = !(m_query.sort() == LibrarySearchSort::relevance && m_query.hasSearchText()),
        .hasSearch = m_query.hasSearchText(),
    };
}

// Several changes in one turn, such as a new section and a new sort, post a single updateGrid; the
// flag swallows the rest.
void ScreenshotCollectionView::scheduleUpdate()
{
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QMetaObject::invokeMethod(this, &ScreenshotCollectionView::updateGrid, Qt::QueuedConnection);
}

void ScreenshotCollectionView::updateGrid()
{
    // Cleared before rearranging, so a change that arrives meanwhile posts a new update. After a
    // direct call an update already posted still runs and arranges once more.
    m_updateScheduled = false;
    m_coordinator->rearrange();
}

} // namespace tessary
