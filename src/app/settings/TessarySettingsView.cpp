/*
 * Lays out the settings window as a sidebar of pages beside a column that holds the page title and
 * one content widget. A row the user picks reaches setSelection, which stores the page, brings the
 * row highlights into line and calls showPage to destroy the old content and build the new. With
 * no selection the general page is shown while no row is highlighted. The sidebar, title and
 * column must exist before showPage runs, so the constructor calls it last. The view follows
 * ApplicationActivity and is disabled as a whole during termination.
 */
#include "app/settings/TessarySettingsView.h"

#include "app/model/LibraryModel.h"
#include "app/settings/SettingsPageContents.h"
#include "app/widgets/AppAccentColor.h"
#include "app/widgets/WidgetStyle.h"
#include "core/lifecycle/ApplicationActivity.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tessary {

// Bundles the model's parts so that pages need not know the model itself. The three callbacks at
// the end hold the model by reference, so the result must not be used after the model is gone.
LibrarySettingsParts librarySettingsParts(LibraryModel& model)
{
    return {.preferences = model.preferences(),
            .imports = model.imports(),
            .watchedFolders = model.watchedFolders(),
            .feedback = model.feedback(),
            .storage = model.storage(),
            .cleanup = model.cleanup(),
            .backups = model.backups(),
            .search = model.search(),
            .ocrQueue = model.ocrQueue(),
            .locations = model.locations(),
            .didWake = [&model] { model.didWake(); },
            .rebuildSearchIndex = [&model] { model.rebuildSearchIndex(); },
            .reconcileOriginals = [&model] { model.reconcileOriginals(); }};
}
namespace {

// Holds the page as an int on page rows only. Group headers never get it, and reading it from them
// yields 0.
constexpr int kPageRole = Qt::UserRole;

// The sidebar list: taking the focus does not make a row current, so no row looks chosen before the user
// chooses one.
class SidebarList : public QListWidget {
public:
    using QListWidget::QListWidget;

protected:
    // Deliberately skips QListWidget's own handler and goes straight to QWidget's, since the item
    // view's version picks a current row when there is none. The skipped handler would also have
    // repainted the rows, so the viewport is updated by hand.
    void focusInEvent(QFocusEvent* event) override
    {
        QWidget::focusInEvent(event);
        viewport()->update();
    }
};

} // namespace

TessarySettingsView::TessarySettingsView(LibraryModel& model, UpdateController& updates,
                                         ApplicationActivity& activity, ShortcutRegistry* shortcuts,
                                         QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_updates(updates)
    , m_activity(activity)
    , m_shortcuts(shortcuts)
{
    setObjectName(QStringLiteral("TessarySettingsView"));
    setMinimumSize(kMinimumSize);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    // The accent colour goes into the view's palette before the sidebar and pages are made, so the
    // children inherit it as their highlight.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, appAccentColor(tinted));
    setPalette(tinted);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(makeSidebar());
    root->addWidget(plainDivider(QFrame::VLine, this));

    auto* column = new QWidget(this);
    m_pageColumn = new QVBoxLayout(column);
    m_pageColumn->setContentsMargins(0, 0, 0, 0);
    m_pageColumn->setSpacing(0);
    m_title = new QLabel(column);
    m_title->setObjectName(QStringLiteral("settingsPageTitle"));
    QFont titleFont = QApplication::font();
    // Scales with the application font instead of fixing a size: a 10 point font gives a 15.5
    // point title.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.55);
    titleFont.setWeight(QFont::DemiBold);
    m_title->setFont(titleFont);
    auto* titleRow = new QVBoxLayout;
    titleRow->setContentsMargins(24, 24, 24, 8);
    titleRow->addWidget(m_title);
    m_pageColumn->addLayout(titleRow);
    root->addWidget(column, 1);

    // The signal covers later changes; the direct call after it covers a view that is made while
    // termination is already under way.
    connect(&m_activity, &ApplicationActivity::changed, this,
            [this] { setEnabled(!m_activity.isTerminating()); });
    setEnabled(!m_activity.isTerminating());
    showPage();
}

QWidget* TessarySettingsView::makeSidebar()
{
    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(kSidebarWidth);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_sidebar = new SidebarList(sidebar);
    m_sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    m_sidebar->setAccessibleName(QStringLiteral("Settings categories"));
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sidebar->setIconSize(QSize(16, 16));
    m_sidebar->setBackgroundRole(QPalette::Window);
    // The chosen row in the application's accent colour, as in the library window.
    m_sidebar->setStyleSheet(QStringLiteral("QListWidget { padding: 8px 6px; background: palette(window); } "
                                            "QListWidget::item { padding: 4px 6px; } "
                                            "QListWidget::item:selected { background: %1; color: "
                                            "palette(highlighted-text); padding: 4px 6px; }")
                                 .arg(appAccentColor(palette()).name()));
    // A header is added whenever the group name differs from that of the page before. This relies
    // on settingsPages listing the pages of a group next to each other; a group that came back
    // later would get a second header.
    QString group;
    for (const SettingsPageInfo& info : settingsPages()) {
        if (info.group != group) {
            group = info.group;
            auto* header = new QListWidgetItem(group, m_sidebar);
            // Without flags a header can be neither selected nor focused. setSelection also uses
            // the missing flags to tell headers from pages.
            header->setFlags(Qt::NoItemFlags);
            QFont font = m_sidebar->font();
            font.setPointSizeF(font.pointSizeF() * 0.85);
            font.setWeight(QFont::DemiBold);
            header->setFont(font);
            header->setSizeHint(QSize(0, 30));
        }
        auto* row = new QListWidgetItem(QIcon::fromTheme(info.iconName), info.title, m_sidebar);
        row->setData(kPageRole, int(info.page));
    }
    // Only a row the user picks selects a page; the list's own current row moves on focus without one.
    connect(m_sidebar, &QListWidget::itemSelectionChanged, this, [this] {
        // The selection can become empty, and then the page on show is left as it is.
        const QList<QListWidgetItem*> selected = m_sidebar->selectedItems();
        if (!selected.isEmpty())
            setSelection(SettingsPage(selected.first()->data(kPageRole).toInt()));
    });
    layout->addWidget(m_sidebar, 1);
    layout->addWidget(plainDivider(QFrame::HLine, sidebar));

    m_quit = new QPushButton(QIcon::fromTheme(QStringLiteral("system-shutdown")), QStringLiteral("Quit app"),
                             sidebar);
    m_quit->setObjectName(QStringLiteral("settingsQuit"));
    m_quit->setFlat(true);
    m_quit->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 16px; border: none; }"));
    m_quit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The shortcut belongs to the button, so Ctrl+Q takes the same path as a click and does
    // nothing while the view is disabled.
    m_quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    connect(m_quit, &QPushButton::clicked, this, &TessarySettingsView::quitRequested);
    layout->addWidget(m_quit);
    return sidebar;
}

// Serves both the sidebar and outside callers. After a click the row is already selected, so the
// loop finds nothing to change; after a call from code it moves the highlight. Passing no page
// clears the highlight and shows the general page. Choosing the page already on show still
// rebuilds its content.
void TessarySettingsView::setSelection(std::optional<SettingsPage> page)
{
    m_selection = page;
    for (int i = 0; i < m_sidebar->count(); ++i) {
        QListWidgetItem* row = m_sidebar->item(i);
        // The flags are tested before the role because a header's missing role reads as 0 and
        // would match a page whose enum value is 0.
        const bool selected =
            page && row->flags() != Qt::NoItemFlags && row->data(kPageRole).toInt() == int(*page);
        if (row->isSelected() != selected) {
            // Without the blocker, changing a row here would emit itemSelectionChanged and call
            // setSelection again in the middle of the loop.
            const QSignalBlocker blocker(m_sidebar);
            row->setSelected(selected);
        }
    }
    showPage();
}

void TessarySettingsView::showPage()
{
    const SettingsPage page = m_selection.value_or(SettingsPage::general);
    m_title->setText(settingsPageInfo(page).title);
    // Each page comes with its own view state: a new page replaces the old content entirely.
    delete m_content;
    // Both branches give m_content a new widget, so the pointer deleted above is never left in
    // use. On the first call it was null, and deleting null does nothing. The deleted widget
    // leaves the column's layout by itself.
    if (!settingsPageUsesForm(m_selection)) {
        m_content = new QWidget(this);
    } else {
        auto* form = new QScrollArea(this);
        form->setFrameShape(QFrame::NoFrame);
        form->setWidgetResizable(true);
        form->setBackgroundRole(QPalette::Window);
        auto* sections = new QWidget(form);
        auto* layout = new QVBoxLayout(sections);
        layout->setContentsMargins(24, 8, 24, 24);
        layout->setSpacing(18);
        for (QWidget* section : settingsPageSections(m_selection,
                                                     {.library = librarySettingsParts(m_model),
                                                     .updates = m_updates,
                                                     .shortcuts = m_shortcuts,
                                                     .opener = m_model.fileManager()},
                                                     sections))
            layout->addWidget(section);
        // Takes up the spare height, so a short page keeps its sections at the top instead of
        // spreading them out.
        layout->addStretch(1);
        form->setWidget(sections);
        m_content = form;
    }
    m_content->setObjectName(QStringLiteral("settingsPageContent"));
    m_pageColumn->addWidget(m_content, 1);
    m_content->show();
}

void TessarySettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The storage figures of the storage page are fresh whenever the window comes on screen.
    m_model.refreshStorageUsage();
}

} // namespace tessary
