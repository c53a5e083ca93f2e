/*
 * Assembles the library window around one LibraryModel and keeps its parts in step with it. The
 * parts do not update one another: signals from the model, its query, catalog, selection and
 * feedback, and from the application's activity, lead to small refresh methods that read the
 * current state afresh. Capturing, importing, quitting and opening the settings are passed on as
 * signals, while viewing, editing and recording options open here as dialogs that do not block.
 * The constructor connects the signals first and then runs each refresh once, since signals report
 * only later changes.
 */
#include "app/library/LibraryWindow.h"

#include "app/editor/ImageEditorSheet.h"
#include "app/editor/ImageEditorView.h"
#include "app/editor/VideoEditorView.h"
#include "app/inspector/ScreenshotInspectorView.h"
#include "app/library/LibraryContentArea.h"
#include "app/library/LibrarySidebar.h"
#include "app/library/RecordingBanner.h"
#include "app/library/TimeZoneWatcher.h"
#include "app/model/LibraryModel.h"
#include "app/recording/RecordingService.h"
#include "app/viewer/ScreenshotViewerView.h"
#include "app/widgets/AppAccentColor.h"
#include "app/widgets/WidgetColors.h"
#include "app/widgets/WidgetStyle.h"
#include "core/common/Clock.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"

#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessary {

// The left text is empty in the Protected section, which makes refreshStatus() hide its label, and
// the right one is then a fixed notice instead of the model's status. Elsewhere the fixture count
// is added only when there is one: 0 gives "Local library", 3 gives "Local library · 3 sample
// fixtures".
LibraryStatusTexts libraryStatusTexts(const LibraryModel& model)
{
    if (model.query().section() == LibraryQuery::kProtectedSection)
        return {std::nullopt, QStringLiteral("Encrypted on this computer \u00b7 no automatic copy")};
    if (model.catalog().fixtureCount() < 1)
        return {QStringLiteral("Local library"), model.feedback().status()};
    return {QStringLiteral("Local library \u00b7 %1 sample fixtures").arg(model.catalog().fixtureCount()),
            model.feedback().status()};
}

// Services arrives by value, so the two callables moved out of it, microphones here and timeZoneID
// further down, come from this constructor's own copy. The recorder may be null; the header built
// below already asks it whether it can record, so m_recorder has to be set before the body runs.
LibraryWindow::LibraryWindow(Services services, QWidget* parent)
    : QWidget(parent)
    , m_model(services.model)
    , m_recorder(services.recorder)
    , m_settings(services.settings)
    , m_activity(services.activity)
    , m_clipboard(services.clipboard)
    , m_movieEditor(services.movieEditor)
    , m_showInspector(services.settings.boolValue(kShowsInspectorKey, false))
    , m_microphones(std::move(services.microphones))
{
    setObjectName(QStringLiteral("libraryWindow"));
    auto* window = new QVBoxLayout(this);
    window->setContentsMargins(0, 0, 0, 0);
    window->setSpacing(0);
    window->addWidget(buildHeader());

    // The recorder drives the banner; it stays hidden while nothing records.
    m_banner = new RecordingBanner(this);
    window->addWidget(m_banner);
    // Without a recorder the banner is still built, but nothing ever gives it a state.
    if (RecordingService* recorder = m_recorder) {
        // Reads phase and elapsed time together on every change. It is also called once by hand,
        // so a recording already running when the window is built shows at once.
        const auto follow = [this, recorder] {
            m_banner->setState(recorder->phaseText(), recorder->elapsed());
        };
        connect(recorder, &RecordingService::stateChanged, m_banner, follow);
        follow();
        connect(m_banner, &RecordingBanner::stopRequested, recorder, [recorder] { recorder->stop(); });
        connect(m_banner, &RecordingBanner::cancelRequested, recorder, &RecordingService::cancel);
        connect(recorder, &RecordingService::stateChanged, this, &LibraryWindow::presentRecordingOptions);
    }
    window->addWidget(sunkenDivider(QFrame::HLine, this));

    auto* detail = new QHBoxLayout;
    detail->setSpacing(0);
    m_sidebar = new LibrarySidebar(m_model.query(), m_settings, this);
    connect(m_sidebar, &LibrarySidebar::settingsRequested, this, &LibraryWindow::settingsRequested);
    // A plain child widget does not paint its palette's background by itself; without this the
    // colour set below would not show.
    m_sidebar->setAutoFillBackground(true);
    QPalette sidebarPalette = m_sidebar->palette();
    sidebarPalette.setColor(QPalette::Window, isDarkAppearance(palette())
                                                  ? QColor::fromRgbF(0.16, 0.17, 0.17)
                                                  : QColor::fromRgbF(0.94, 0.945, 0.933));
    m_sidebar->setPalette(sidebarPalette);
    detail->addWidget(m_sidebar);
    detail->addWidget(sunkenDivider(QFrame::VLine, this));

    m_mainColumn = new QWidget(this);
    auto* main = new QVBoxLayout(m_mainColumn);
    main->setContentsMargins(0, 0, 0, 0);
    LibraryModel& model = m_model;
    // Both callbacks refer to the model itself, not to this constructor's local name for it, so
    // they work for as long as the model lives. They ask for the time and zone on every call
    // instead of storing them, so the grid does not keep an old zone after a change.
    GridCalendar calendar{.now = [&model] { return model.clock().now(); },
                          .timeZone = [&model] { return model.timeZone(); }};
    m_content = new LibraryContentArea(m_model.viewParts(), services.previews, std::move(calendar),
                                       services.clipboard, m_mainColumn);
    connect(m_content, &LibraryContentArea::openRequested, this,
            [this](const LibraryItem& item) { openViewer(item, false); });
    main->addWidget(m_content);
    // The Protected library's screens take this place once they exist.
    m_protectedPlace = new QWidget(m_mainColumn);
    m_protectedPlace->setObjectName(QStringLiteral("protectedPlace"));
    main->addWidget(m_protectedPlace);
    detail->addWidget(m_mainColumn, 1);

    m_inspectorDivider = sunkenDivider(QFrame::VLine, this);
    detail->addWidget(m_inspectorDivider);
    m_inspector = new ScreenshotInspectorView(m_model.viewParts(), services.clipboard,
                                              {.showsPreview = true, .opens = true, .edits = true}, this);
    connect(m_inspector, &ScreenshotInspectorView::openRequested, this,
            [this](const LibraryItem& item) { openViewer(item, false); });
    connect(m_inspector, &ScreenshotInspectorView::editRequested, this,
            [this](const LibraryItem& item) { openViewer(item, true); });
    m_inspector->setFixedWidth(kInspectorWidth);
    detail->addWidget(m_inspector);
    window->addLayout(detail, 1);

    window->addWidget(sunkenDivider(QFrame::HLine, this));
    window->addWidget(buildStatusLine());

    m_timeZone = new TimeZoneWatcher(std::move(services.timeZoneID), this);
    connect(m_timeZone, &TimeZoneWatcher::changed, &m_model, &LibraryModel::refreshForCalendarChange);

    connect(&m_model.feedback(), &LibraryFeedback::busyChanged, this, &LibraryWindow::refreshHeader);
    connect(&m_activity, &ApplicationActivity::changed, this, [this] {
        refreshHeader();
        refreshEnabled();
    });
    // The section decides both which columns show and what the status line says, so both are
    // refreshed.
    connect(&m_model.query(), &LibraryQuery::sectionChanged, this, [this] {
        refreshColumns();
        refreshStatus();
    });
    connect(&m_model.feedback(), &LibraryFeedback::statusChanged, this, &LibraryWindow::refreshStatus);
    connect(&m_model.catalog(), &LibraryCatalog::itemsChanged, this, &LibraryWindow::refreshStatus);
    // The inspector follows the selected ID and the item list, because the item behind an
    // unchanged ID can appear in or vanish from the list.
    connect(&m_model.selection(), &LibrarySelection::selectedIDChanged, this,
            &LibraryWindow::refreshInspector);
    connect(&m_model.catalog(), &LibraryCatalog::itemsChanged, this, &LibraryWindow::refreshInspector);
    connect(&m_model.feedback(), &LibraryFeedback::errorChanged, this, &LibraryWindow::showError);
    connect(&m_model, &LibraryModel::editingItemChanged, this, &LibraryWindow::presentEditor);

    // Brings the new widgets to the present state, including a quit already accepted or an error
    // already set.
    refreshHeader();
    refreshColumns();
    refreshStatus();
    refreshInspector();
    refreshEnabled();
    if (m_model.feedback().error())
        showError();
    // A capture named for editing before the window existed opens once the window is up.
    if (m_model.editingItem())
        QMetaObject::invokeMethod(this, &LibraryWindow::presentEditor, Qt::QueuedConnection);
    // So are options asked for before the window existed.
    QMetaObject::invokeMethod(this, &LibraryWindow::presentRecordingOptions, Qt::QueuedConnection);
}

LibraryWindow::~LibraryWindow()
{
    // The alert's parent is the top-level window, which need not be this widget, so it is deleted
    // here rather than left to outlive the window its handler refers to.
    delete m_alert;
    // An editor still open, here or in the viewer, ends its quit guard as it goes with the window; that
    // change must not reach a window that is going.
    disconnect(&m_activity, nullptr, this, nullptr);
    if (m_editorSheet) {
        // Cut off before deletion, so that nothing the sheet emits while going can call back into
        // this window and change the model's editing item.
        m_editorSheet->disconnect(this);
        delete m_editorSheet;
    }
}

// Called once from the constructor. The capture button gets its text and enabled state later, from
// refreshHeader().
QWidget* LibraryWindow::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("libraryHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(14);
    m_title = new QLabel(QStringLiteral("Tessary"), header);
    QFont titleFont = m_title->font();
    titleFont.setBold(true);
    m_title->setFont(titleFont);
    row->addWidget(m_title);
    row->addStretch();

    m_captureButton = new QToolButton(header);
    m_captureButton->setObjectName(QStringLiteral("captureMenuButton"));
    m_captureButton->setIcon(QIcon::fromTheme(QStringLiteral("camera-photo")));
    m_captureButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A click opens the menu straight away; the button has no action of its own.
    m_captureButton->setPopupMode(QToolButton::InstantPopup);
    m_captureMenu = buildCaptureMenu();
    m_captureButton->setMenu(m_captureMenu);
    const QColor accent = appAccentColor(palette());
    const QColor fill = withOpacity(accent, 0.13);
    m_captureButton->setStyleSheet(
        QStringLiteral("QToolButton { border: none; border-radius: 7px; padding: 8px; "
                       "background: rgba(%1, %2, %3, %4); }"
                       "QToolButton::menu-indicator { image: none; }")
            .arg(fill.red())
            .arg(fill.green())
            .arg(fill.blue())
            .arg(fill.alpha()));
    row->addWidget(m_captureButton);

    auto* toggle = new QToolButton(header);
    toggle->setObjectName(QStringLiteral("inspectorToggle"));
    toggle->setIcon(QIcon::fromTheme(QStringLiteral("view-right-pane"),
                                     QIcon::fromTheme(QStringLiteral("sidebar-show-right"))));
    // A theme may have neither icon, and the button would then be blank.
    if (toggle->icon().isNull())
        toggle->setText(QStringLiteral("Inspector"));
    toggle->setAccessibleName(QStringLiteral("Toggle screenshot inspector"));
    toggle->setToolTip(QStringLiteral("Toggle screenshot inspector"));
    // Listens to clicked, not toggled: refreshColumns() sets the checked state from code, which
    // emits toggled but not clicked, so the two cannot drive each other in a loop.
    connect(toggle, &QToolButton::clicked, this, [this] { setShowInspector(!m_showInspector); });
    m_inspectorToggle = toggle;
    row->addWidget(toggle);
    return header;
}

// The entries only emit signals carrying the chosen mode; the capture or recording itself is
// started by whoever is connected.
QMenu* LibraryWindow::buildCaptureMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("captureMenu"));
    const auto capture = [this, menu](const QString& text, CaptureService::Mode mode) {
        menu->addAction(text, this, [this, mode] { emit captureRequested(mode); });
    };
    capture(QStringLiteral("Capture Region\u2026"), CaptureService::Mode::region);
    capture(QStringLiteral("Capture Window\u2026"), CaptureService::Mode::window);
    capture(QStringLiteral("Capture Display"), CaptureService::Mode::display);
    // The Protected area and the recorder arrive later; their entries wait disabled.
    QMenu* protectedMenu = menu->addMenu(QStringLiteral("Save to Protected"));
    protectedMenu->addAction(QStringLiteral("Capture Region\u2026"))->setEnabled(false);
    protectedMenu->addAction(QStringLiteral("Capture Display\u2026"))->setEnabled(false);
    protectedMenu->addAction(QStringLiteral("Protected recording is unavailable"))->setEnabled(false);
    menu->addSeparator();
    // Without a recorder that can ask what to record, the recording entries wait disabled.
    const bool canRecord = m_recorder && m_recorder->canRecord();
    const std::pair<QString, CaptureService::Mode> recordings[] = {
        {QStringLiteral("Record Region\u2026"), CaptureService::Mode::region},
        {QStringLiteral("Record Window\u2026"), CaptureService::Mode::window},
        {QStringLiteral("Record Display\u2026"), CaptureService::Mode::display},
    };
    for (const auto& [text, mode] : recordings) {
        QAction* row = menu->addAction(text, this, [this, mode] { emit recordingRequested(mode); });
        row->setEnabled(canRecord);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Import Images\u2026"), this, &LibraryWindow::importImagesRequested);
    menu->addAction(QStringLiteral("Import from Clipboard"), this,
                    &LibraryWindow::importFromClipboardRequested);
    menu->addSeparator();
    m_quitAction = menu->addAction(QStringLiteral("Quit Tessary"), this, &LibraryWindow::quitRequested);
    // Spelt out: some platform themes bind no key to the standard quit sequence.
    m_quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Also on the window itself, so the shortcut works while the menu is closed.
    m_quitAction->setShortcutContext(Qt::WindowShortcut);
    addAction(m_quitAction);
    return menu;
}

// Both labels start empty and are filled by refreshStatus().
QWidget* LibraryWindow::buildStatusLine()
{
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("statusLine"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(16, 9, 16, 9);
    m_statusLeft = new QLabel(line);
    m_statusLeft->setObjectName(QStringLiteral("statusLeft"));
    m_statusRight = new QLabel(line);
    m_statusRight->setObjectName(QStringLiteral("statusRight"));
    m_statusRight->setWordWrap(false);
    for (QLabel* label : {m_statusLeft, m_statusRight}) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.9);
        label->setFont(font);
        label->setForegroundRole(QPalette::PlaceholderText);
        // A long status is cut at the window's edge rather than widening the window.
        label->setMinimumWidth(1);
    }
    row->addWidget(m_statusLeft);
    row->addStretch();
    row->addWidget(m_statusRight);
    return line;
}

// The field changes before the setting is stored, and the columns are refreshed even if storing
// fails, so the button works without writable settings.
void LibraryWindow::setShowInspector(bool show)
{
    m_showInspector = show;
    try {
        m_settings.setBool(kShowsInspectorKey, show);
    } catch (...) {
        // A setting that cannot be written holds for this run only.
    }
    refreshColumns();
}

// Selects the item, so the inspector behind the viewer shows the same capture, then takes a
// snapshot of the visible IDs in list order. With a, b and c visible and b opened, the viewer gets
// a, b, c and starts at b; later changes to the list do not alter that snapshot.
void LibraryWindow::openViewer(const LibraryItem& item, bool startsEditing)
{
    m_model.selection().setSelectedID(item.id);
    QList<QString> ids;
    for (const LibraryItem& visible : m_model.visibleItems())
        ids.append(visible.id);
    m_viewerIDs = std::move(ids);
    m_viewerStartsEditing = startsEditing;
    m_viewerItem = item;
    presentViewer();
}

// m_viewerItem stays set until viewerClosed() and so also marks the viewer as open, which
// showError() relies on. The viewer calls back into makeEmbeddedEditor() when it needs an editor
// for an item.
void LibraryWindow::presentViewer()
{
    if (!m_viewerItem)
        return;
    ScreenshotViewerView* viewer = openScreenshotViewer(
        m_model.viewParts(), m_clipboard, m_viewerIDs, m_viewerItem->id, window(),
        [this](const LibraryItem& item, std::function<void()> finish, std::function<void()> saved) {
            return makeEmbeddedEditor(item, std::move(finish), std::move(saved));
        },
        m_viewerStartsEditing);
    // Once the sheet has gone, so that the window's own focus restoring does not undo ours.
    connect(
        viewer, &ScreenshotViewerView::closed, this, [this] { viewerClosed(); }, Qt::QueuedConnection);
}

ImageEditorSheet* LibraryWindow::editorSheet() const
{
    return m_editorSheet;
}

// Runs when the model's editing item changes and once from the constructor's queued call, so it
// must cope with no item and with a sheet already open. An item named while a sheet is open does
// not open a second one.
void LibraryWindow::presentEditor()
{
    const std::optional<LibraryItem>& item = m_model.editingItem();
    if (!item || m_editorSheet)
        return;
    auto* sheet = new ImageEditorSheet(
        ImageEditorSession::Inputs{
            .item = *item,
            .onSave =
                [this, item = *item](const ImageEditRecipe& recipe,
                                     std::function<void(std::exception_ptr)> done) {
                    m_model.editedRevisions().saveEditedImage(item, recipe, m_clipboard, std::move(done));
                },
        },
        m_activity, window());
    sheet->setObjectName(QStringLiteral("imageEditorSheet"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Finished covers saving and cancelling alike. Clearing the item lets the same capture be
    // named for editing again as a real change.
    connect(sheet, &QDialog::finished, this, [this] { m_model.setEditingItem(std::nullopt); });
    m_editorSheet = sheet;
    // Opens the sheet window-modal and returns at once; the result comes through the finished
    // signal.
    sheet->open();
}

// Called on every recorder state change, most of which have nothing to do with options, so it
// returns unless they are wanted and not yet on screen.
void LibraryWindow::presentRecordingOptions()
{
    if (!m_recorder || !m_recorder->showOptions() || m_recordingOptions)
        return;
    auto* sheet = new RecordingOptionsView(*m_recorder, m_microphones, window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Cleared on finishing rather than on deletion: a dialog that deletes itself on close goes
    // only later, and until then a new request would be taken for one already being shown.
    connect(sheet, &QDialog::finished, this, [this] { m_recordingOptions = nullptr; });
    m_recordingOptions = sheet;
    sheet->open();
}

// Builds the editor shown inside the viewer, for a video or an image. It has no parent yet, so the
// caller has to place it. Finish is handed to the editor as it is, while saved is tied to the
// outcome of each save.
QWidget* LibraryWindow::makeEmbeddedEditor(const LibraryItem& item, std::function<void()> finish,
                                           std::function<void()> saved)
{
    if (item.isVideo()) {
        return new VideoEditorView(
            VideoEditorSession::Inputs{
                .item = item,
                .onFinish = std::move(finish),
                .onSave =
                    [this, item, saved = std::move(saved)](const VideoEditRecipe& recipe,
                                                           std::function<void(std::exception_ptr)> done) {
                        // A null exception pointer means the save succeeded. Then saved runs first
                        // and done after it; with a failure only done runs and receives the error.
                        // Saved is copied into each save's callback because one editor can save
                        // more than once, while done belongs to a single save and is moved.
                        m_model.editedRevisions().saveEditedVideo(
                            item, recipe, [saved, done = std::move(done)](std::exception_ptr failure) {
                                if (!failure)
                                    saved();
                                done(failure);
                            });
                    },
            },
            m_activity, m_model.clock(), m_movieEditor);
    }
    // Follows the same order of callbacks as the video branch, but needs no clock or movie editor
    // and passes the clipboard to the save.
    return new ImageEditorView(
        ImageEditorSession::Inputs{
            .item = item,
            .embedded = true,
            .onFinish = std::move(finish),
            .onSave =
                [this, item, saved = std::move(saved)](const ImageEditRecipe& recipe,
                                                       std::function<void(std::exception_ptr)> done) {
                    m_model.editedRevisions().saveEditedImage(
                        item, recipe, m_clipboard,
                        [saved, done = std::move(done)](std::exception_ptr failure) {
                            if (!failure)
                                saved();
                            done(failure);
                        });
                },
        },
        m_activity);
}

// Clearing the item lets showError() raise its own alert again. Focus goes to the content area so
// that the keyboard works there without a click.
void LibraryWindow::viewerClosed()
{
    m_viewerItem.reset();
    m_content->setFocus(Qt::OtherFocusReason);
}

// Text and enabled state come from separate questions: busy picks the wording, captureBlocked()
// decides whether the button can be used.
void LibraryWindow::refreshHeader()
{
    m_captureButton->setText(m_model.feedback().busy() ? QStringLiteral("Working\u2026")
                                                       : QStringLiteral("Capture"));
    m_captureButton->setEnabled(!m_model.captureBlocked());
}

// Shows either the content or the Protected place, never both. The inspector needs the user's wish
// and an ordinary section: with the inspector on, entering Protected hides it but leaves the
// button checked, and it returns on leaving.
void LibraryWindow::refreshColumns()
{
    const bool inProtected = m_model.query().section() == LibraryQuery::kProtectedSection;
    m_content->setVisible(!inProtected);
    m_protectedPlace->setVisible(inProtected);
    const bool inspector = m_showInspector && !inProtected;
    m_inspectorDivider->setVisible(inspector);
    m_inspector->setVisible(inspector);
    if (auto* toggle = qobject_cast<QToolButton*>(m_inspectorToggle)) {
        // Must come before setChecked(), which has no effect on a button that is not checkable.
        // Repeating it on later calls changes nothing.
        toggle->setCheckable(true);
        toggle->setChecked(m_showInspector);
    }
}

void LibraryWindow::refreshStatus()
{
    const LibraryStatusTexts texts = libraryStatusTexts(m_model);
    m_statusLeft->setVisible(texts.left.has_value());
    m_statusLeft->setText(texts.left.value_or(QString()));
    m_statusRight->setText(texts.right);
}

// Compares with the ID the inspector is heading for, not the one it shows, so a second signal for
// the same selection does not restart a build in progress. If b is selected and the list then
// changes with b still in it, only the first call passes the item on. No selection on both sides
// also counts as equal.
void LibraryWindow::refreshInspector()
{
    const std::optional<LibraryItem> selected = m_model.selectedItem();
    const std::optional<QString> selectedID = selected ? std::optional(selected->id) : std::nullopt;
    // Built in stages: a new selection often comes with a new list, in the same turn.
    if (selectedID != m_inspector->upcomingID())
        m_inspector->setItemInStages(selected);
}

void LibraryWindow::refreshEnabled()
{
    // A quit once accepted is never taken back: the window stays disabled.
    if (m_activity.isTerminating())
        setEnabled(false);
}

// Keeps at most one alert in step with the model's error: a cleared error closes it, a new error
// while it is open replaces its text, and otherwise a new alert opens.
void LibraryWindow::showError()
{
    const std::optional<QString>& error = m_model.feedback().error();
    if (!error) {
        if (m_alert)
            m_alert->close();
        return;
    }
    if (m_alert) {
        m_alert->setText(*error);
        return;
    }
    // The open viewer shows the model's errors itself.
    if (m_viewerItem)
        return;
    auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("Tessary"), *error,
                                  QMessageBox::NoButton, window());
    alert->setObjectName(QStringLiteral("libraryErrorAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* ok = alert->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    QPushButton* settings = alert->addButton(QStringLiteral("Settings"), QMessageBox::AcceptRole);
    alert->setDefaultButton(ok);
    // Both buttons have the accept role, so Qt cannot work out by itself which one Escape or
    // closing the alert stands for.
    alert->setEscapeButton(ok);
    connect(alert, &QMessageBox::finished, this, [this, alert, settings] {
        // With two accept buttons the result code does not tell them apart, so the clicked button
        // is compared.
        const bool openSettings = alert->clickedButton() == settings;
        // Cleared before the error is, because clearing the error can lead straight back into
        // showError(), which would otherwise try to close the alert that is just finishing.
        m_alert = nullptr;
        m_model.feedback().setError(std::nullopt);
        if (openSettings)
            emit settingsRequested();
    });
    m_alert = alert;
    alert->open();
}

} // namespace tessary
