/*
 * Builds the middle column of the library window and keeps its controls in step with the library's
 * parts. The constructor stacks the widgets from top to bottom and wires their signals to calls on
 * those parts. Control runs in a circle: a click or key calls a part, the part's change signal
 * reaches refresh(), and refresh() reads the state again and sets what is visible, enabled and
 * written. The button and key handlers therefore never touch the widgets themselves. The one
 * result kept between refreshes is whether a selected capture is visible, which would otherwise
 * need a walk through the list each time.
 */
#include "app/library/LibraryContentArea.h"

#include "app/library/CaptureSearchToolbar.h"
#include "app/library/FiltersLibraryHost.h"
#include "app/library/FiltersPopover.h"
#include "app/library/ScreenshotCollectionView.h"
#include "app/model/ItemActions.h"
#include "app/model/LibraryCatalog.h"
#include "app/model/LibraryCleanup.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryQuery.h"
#include "app/model/LibrarySearch.h"
#include "app/model/LibrarySelection.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace tessary {

std::optional<LibraryStatePanel> libraryStatePanel(const LibraryCatalog& catalog, const LibrarySearch& search)
{
    if (search.searchError()) {
        return LibraryStatePanel{.title = QStringLiteral("Search unavailable"),
                                 .icon = QStringLiteral("dialog-warning"),
                                 .description = *search.searchError()};
    }
    // While only the newest captures are in, what is not shown yet may still come.
    if (catalog.visibleItems().isEmpty() && !search.searching() && !catalog.firstPageOnly()) {
        // An empty list during a running search yields no panel, so this text does not appear
        // before the results have had a chance to arrive.
        return LibraryStatePanel{.title = QStringLiteral("No screenshots found"),
                                 .icon = QStringLiteral("edit-find"),
                                 .description = QStringLiteral(
                                     "Try a different search, clear your filters, or capture a screenshot.")};
    }
    return std::nullopt;
}

// The widgets are owned by the column through Qt's parent links, but the library's parts and the
// clipboard are only referred to. They must outlive the column, since its connections and
// refresh() keep using them.
LibraryContentArea::LibraryContentArea(LibraryViewParts library, CardPreviewSource& previews,
                                       GridCalendar calendar, Clipboard& clipboard, QWidget* parent)
    : QWidget(parent)
    , m_library(library)
{
    setObjectName(QStringLiteral("libraryContent"));
    // Lets the column take focus by Tab as well as by click; without focus of its own,
    // keyPressEvent() would see only keys that a child passed up.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    // The calendar is handed over unmoved here because the grid further down still needs it; only
    // that last use may move it.
    m_host = new FiltersLibraryHost(library.catalog, library.query, library.search, calendar, this);
    m_toolbar = new CaptureSearchToolbar(*m_host, this);
    column->addWidget(m_toolbar);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_selectionBar = new QWidget(this);
    m_selectionBar->setObjectName(QStringLiteral("selectionBar"));
    auto* bar = new QHBoxLayout(m_selectionBar);
    bar->setContentsMargins(0, 0, 0, 0);
    m_selectionCount = new QLabel(m_selectionBar);
    m_selectionCount->setForegroundRole(QPalette::PlaceholderText);
    bar->addWidget(m_selectionCount);
    bar->addStretch();
    // Adding the button to the bar's layout makes the bar its parent, so it hides and shows
    // together with the bar.
    m_moveToTrash = new QPushButton(QIcon::fromTheme(QStringLiteral("user-trash")),
                                    QStringLiteral("Move to Trash"), this);
    m_moveToTrash->setObjectName(QStringLiteral("moveSelectionToTrash"));
    connect(m_moveToTrash, &QPushButton::clicked, this, &LibraryContentArea::trashSelection);
    bar->addWidget(m_moveToTrash);
    column->addWidget(m_selectionBar);

    m_statePanel = new QWidget(this);
    m_statePanel->setObjectName(QStringLiteral("statePanel"));
    // The labels take the panel's full width and centre their own text: a layout aligned to the centre
    // would give them only their preferred width, narrower than the one the panel's height was
    // reckoned for, and the wrapped description would be cut.
    auto* panel = new QVBoxLayout(m_statePanel);
    panel->setSpacing(10);
    m_stateIcon = new QLabel(m_statePanel);
    m_stateIcon->setAlignment(Qt::AlignCenter);
    m_stateTitle = new QLabel(m_statePanel);
    m_stateTitle->setAlignment(Qt::AlignCenter);
    QFont titleFont = m_stateTitle->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    m_stateTitle->setFont(titleFont);
    m_stateDescription = new QLabel(m_statePanel);
    m_stateDescription->setAlignment(Qt::AlignCenter);
    m_stateDescription->setWordWrap(true);
    m_stateDescription->setForegroundRole(QPalette::PlaceholderText);
    panel->addWidget(m_stateIcon);
    panel->addWidget(m_stateTitle);
    panel->addWidget(m_stateDescription);
    column->addWidget(m_statePanel);

    m_emptyTrash = new QPushButton(QStringLiteral("Empty Trash\u2026"), this);
    m_emptyTrash->setObjectName(QStringLiteral("emptyTrash"));
    connect(m_emptyTrash, &QPushButton::clicked, this, &LibraryContentArea::emptyTrash);
    column->addWidget(m_emptyTrash, 0, Qt::AlignLeft);

    m_collection = new ScreenshotCollectionView(library.catalog.list(), library.selection, library.query,
                                                library.search, previews, std::move(calendar), this);
    connect(m_collection, &ScreenshotCollectionView::openRequested, this, &LibraryContentArea::openRequested);
    // The IDs are gathered first so that the whole batch goes to the Trash in one call.
    connect(m_collection, &ScreenshotCollectionView::trashRequested, this,
            [this](const QList<LibraryItem>& items) {
                QList<QString> ids;
                for (const LibraryItem& item : items)
                    ids.append(item.id);
                m_library.cleanup.moveToTrash(ids);
            });
    // The same call that trashes takes false to put a capture back, here with a list of one.
    connect(m_collection, &ScreenshotCollectionView::restoreRequested, this,
            [this](const LibraryItem& item) { m_library.cleanup.setTrashed({item.id}, false); });
    connect(
        m_collection, &ScreenshotCollectionView::copyRequested, this,
        [this, board = &clipboard](const LibraryItem& item) { m_library.actions.copyImage(item, *board); });
    // The grid alone has a stretch factor, so it takes the spare height while the rows around it
    // keep theirs.
    column->addWidget(m_collection, 1);

    m_loadMore = new QPushButton(QStringLiteral("Load More Results"), this);
    m_loadMore->setObjectName(QStringLiteral("loadMore"));
    connect(m_loadMore, &QPushButton::clicked, &m_library.search, &LibrarySearch::loadMoreSearchResults);
    column->addWidget(m_loadMore, 0, Qt::AlignHCenter);

    // These connections cover the state that refresh() reads. A new condition there needs its
    // change signal connected here too, or the control goes stale until something else changes.
    connect(&m_library.catalog, &LibraryCatalog::visibleItemsChanged, this, &LibraryContentArea::refresh);
    connect(&m_library.feedback, &LibraryFeedback::backingUpChanged, this, &LibraryContentArea::refresh);
    connect(&m_library.cleanup, &LibraryCleanup::cleaningLibraryChanged, this, &LibraryContentArea::refresh);
    // The three signals share one signature, which is what allows them to stand in one list.
    for (auto changed : {&LibrarySearch::searchingChanged, &LibrarySearch::searchErrorChanged,
                         &LibrarySearch::searchHasMoreChanged})
        connect(&m_library.search, changed, this, &LibraryContentArea::refresh);
    connect(&m_library.selection, &LibrarySelection::selectedIDsChanged, this, &LibraryContentArea::refresh);
    connect(&m_library.query, &LibraryQuery::sectionChanged, this, &LibraryContentArea::refresh);
    // No signal has fired yet, so the first state has to be set by hand.
    refresh();
}

LibraryContentArea::~LibraryContentArea() = default;

std::optional<LibraryItem> LibraryContentArea::selectedItem() const
{
    const std::optional<QString>& selectedID = m_library.selection.selectedID();
    return selectedID ? m_library.catalog.item(*selectedID) : std::nullopt;
}

// Walks the visible captures instead of the selected IDs, so a selected capture that is filtered
// out stays where it is. With A, C and D selected and C, B, A visible, the list passed on is C, A.
void LibraryContentArea::trashSelection()
{
    QList<QString> ids;
    for (const LibraryItem& item : m_library.catalog.visibleItems()) {
        if (m_library.selection.selectedIDs().contains(item.id))
            ids.append(item.id);
    }
    m_library.cleanup.moveToTrash(ids);
}

void LibraryContentArea::emptyTrash()
{
    m_library.cleanup.emptyTrash();
}

void LibraryContentArea::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Without a selected capture the key is not consumed: it falls through to the base class,
        // which lets the parent widget have it.
        if (const std::optional<LibraryItem> selected = selectedItem()) {
            emit openRequested(*selected);
            event->accept();
            return;
        }
        break;
    case Qt::Key_Delete:
    // Consumed even when nothing is selected; trashSelection() then passes on an empty list.
    case Qt::Key_Backspace:
        trashSelection();
        event->accept();
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void LibraryContentArea::mousePressEvent(QMouseEvent* event)
{
    // A click on the column's own background gives it the keyboard.
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
}

// Safe to call at any time and in any order of signals, since it derives each control from the
// current state and not from what changed.
void LibraryContentArea::refresh()
{
    const qsizetype selected = m_library.selection.selectedIDs().size();
    // The bar appears from two captures on. Its count covers all selected IDs, including those not
    // visible at the moment.
    m_selectionBar->setVisible(selected >= 2);
    m_selectionCount->setText(QString::number(selected) + QStringLiteral(" selected"));
    // The remembered order starts out empty, which equals no number, so the first call always
    // searches. Later calls compare the order first and look at the two sets only if it is
    // unchanged.
    if (m_selectionCheckedOrder != m_library.catalog.list().orderGeneration() ||
        m_selectionChecked != m_library.selection.selectedIDs()) {
        m_selectionCheckedOrder = m_library.catalog.list().orderGeneration();
        m_selectionChecked = m_library.selection.selectedIDs();
        m_anySelectedVisible = false;
        for (const LibraryItem& item : m_library.catalog.visibleItems()) {
            if (m_selectionChecked.contains(item.id)) {
                m_anySelectedVisible = true;
                break;
            }
        }
    }
    // Follows the visible part of the selection, matching what trashSelection() would move: if
    // each selected capture is filtered out, the button is disabled.
    m_moveToTrash->setEnabled(m_anySelectedVisible);

    const std::optional<LibraryStatePanel> panel = libraryStatePanel(m_library.catalog, m_library.search);
    m_statePanel->setVisible(panel.has_value());
    // Without a panel the labels keep their old text, which does not show because the panel is
    // hidden.
    if (panel) {
        m_stateIcon->setPixmap(QIcon::fromTheme(panel->icon).pixmap(40, 40));
        m_stateTitle->setText(panel->title);
        m_stateDescription->setText(panel->description);
    }

    m_emptyTrash->setVisible(m_library.query.section() == QStringLiteral("Trash"));
    // Disabled during a backup or a cleanup. With only the first page loaded, an empty list does
    // not prove the Trash empty, so the button stays enabled then.
    m_emptyTrash->setEnabled(
        !m_library.feedback.backingUp() && !m_library.cleanup.cleaningLibrary() &&
        (!m_library.catalog.visibleItems().isEmpty() || m_library.catalog.firstPageOnly()));
    m_loadMore->setVisible(m_library.search.searchHasMore());
    // Stays in place but disabled during a search, so a second click cannot ask for more results
    // meanwhile.
    m_loadMore->setEnabled(!m_library.search.searching());
}

} // namespace tessary
