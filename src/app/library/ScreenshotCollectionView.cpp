#include "app/library/ScreenshotCollectionView.h"

#include "app/library/CaptureCollectionCoordinator.h"
#include "app/model/LibraryModel.h"

#include <QVBoxLayout>

namespace tessary {

ScreenshotCollectionView::ScreenshotCollectionView(LibraryModel& model, CardPreviewSource& previews,
                                                   GridCalendar calendar, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
{
    m_coordinator = new CaptureCollectionView::Coordinator(gridInputs(), previews, std::move(calendar), this);
    connect(m_coordinator, &CaptureCollectionView::Coordinator::selectedIDChanged, &m_model,
            [this](const std::optional<QString>& id) { m_model.selection().setSelectedID(id); });
    connect(m_coordinator, &CaptureCollectionView::Coordinator::selectedIDsChanged, &m_model,
            [this](const QSet<QString>& ids) { m_model.selection().setSelectedIDs(ids); });
    connect(m_coordinator, &CaptureCollectionView::Coordinator::openRequested, this,
            &ScreenshotCollectionView::openRequested);
    connect(m_coordinator, &CaptureCollectionView::Coordinator::deleteRequested, this,
            &ScreenshotCollectionView::trashRequested);
    connect(m_coordinator, &CaptureCollectionView::Coordinator::copyRequested, this,
            &ScreenshotCollectionView::copyRequested);
    connect(m_coordinator, &CaptureCollectionView::Coordinator::restoreRequested, this,
            &ScreenshotCollectionView::restoreRequested);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_coordinator->makeView(this));
    // The grid reads the model's visible list in place, so it follows each change of it at once, as
    // the rows the change touched; the rest of the model's state reaches it once per turn.
    const LibraryList* list = &m_model.list();
    connect(list, &LibraryList::modelReset, this, &ScreenshotCollectionView::updateGrid);
    connect(list, &LibraryList::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
        m_coordinator->insertRows(first, last - first + 1, gridInputs());
    });
    connect(list, &LibraryList::rowsRemoved, this, [this](const QModelIndex&, int first, int last) {
        m_coordinator->removeRows(first, last - first + 1, gridInputs());
    });
    connect(list, &LibraryList::dataChanged, this, [this](const QModelIndex& from, const QModelIndex& to) {
        m_coordinator->changeRows(from.row(), to.row(), gridInputs());
    });
    // The grid decides on its next selection from the model's as it stands, at once.
    for (auto changed : {&LibrarySelection::selectedIDChanged, &LibrarySelection::selectedIDsChanged})
        connect(&m_model.selection(), changed, this, [this] {
            m_coordinator->setSelection(m_model.selection().selectedID(), m_model.selection().selectedIDs());
        });
    for (auto changed : {&LibraryQuery::queryChanged, &LibraryQuery::sectionChanged,
                         &LibraryQuery::categoryChanged, &LibraryQuery::sourceApplicationIDChanged,
                         &LibraryQuery::filtersChanged, &LibraryQuery::sortChanged})
        connect(&m_model.query(), changed, this, &ScreenshotCollectionView::scheduleUpdate);
    connect(&m_model.search(), &LibrarySearch::searchResultsChanged, this,
            &ScreenshotCollectionView::scheduleUpdate);
    for (auto changed : {&LibrarySelection::selectedIDChanged, &LibrarySelection::selectedIDsChanged})
        connect(&m_model.selection(), changed, this, &ScreenshotCollectionView::scheduleUpdate);
    updateGrid();
}

ScreenshotCollectionView::~ScreenshotCollectionView()
{
    m_coordinator->dismantleView();
}

TessaryCollectionView* ScreenshotCollectionView::grid() const
{
    return m_coordinator->collection();
}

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

QStringList gridFilterSignature(const LibraryModel& model)
{
    return {model.query().section(),
            model.query().category(),
            model.query().query(),
            model.query().sourceApplicationID().value_or(QString()),
            filtersSignature(model.query().filters()),
            model.query().sort().rawValue()};
}

CaptureCollectionView ScreenshotCollectionView::gridInputs()
{
    LibraryModel* model = &m_model;
    return CaptureCollectionView{
        .items = {},
        .sharedItems = &m_model.visibleItems(),
        .pendingRows = m_model.list().pendingRows(),
        .sharedIDs = m_model.visibleIDs(),
        .generation = m_model.visibleGeneration(),
        .orderGeneration = m_model.visibleOrderGeneration(),
        .filter = gridFilterSignature(m_model),
        .groupByDate =
            !(m_model.query().sort() == LibrarySearchSort::relevance && m_model.query().hasSearchText()),
        .hasSearch = m_model.query().hasSearchText(),
        .selectedID = m_model.selection().selectedID(),
        .selectedIDs = m_model.selection().selectedIDs(),
        .match = [model](const LibraryItem& item) { return model->search().searchMatch(item); },
        .thumbnail = {},
        .deletes = true,
        .copies = true,
        .restores = true,
    };
}

void ScreenshotCollectionView::scheduleUpdate()
{
    if (m_updateScheduled)
        return;
    m_updateScheduled = true;
    QMetaObject::invokeMethod(this, &ScreenshotCollectionView::updateGrid, Qt::QueuedConnection);
}

void ScreenshotCollectionView::updateGrid()
{
    m_updateScheduled = false;
    m_coordinator->updateView(gridInputs());
}

} // namespace tessary
