/*
 * Owns the application's long-lived parts and ties them together: the library model, the capture
 * and recording intakes, the updater, the status item, the shortcuts and the two windows.
 * Construction only connects the parts through references and callbacks; finishLaunching then
 * makes the connections, the status item and the shortcuts, shows the library window and starts
 * the model. Requests from the windows, the menu and the shortcuts end in the same few methods
 * here, which pass them on. Windows are made at first use and kept until destruction. Quitting and
 * the end of the session both go through the quit flow, and the settings are flushed on the way
 * out.
 */
#include "app/shell/AppDelegate.h"

#include "app/library/LibraryWindow.h"
#include "app/library/ThumbnailCachePreviews.h"
#include "app/media/ThumbnailCache.h"
#include "app/recording/DesktopChoiceRecordingSelector.h"
#include "app/recording/PickerRecordingSelector.h"
#include "app/recording/RecordingIntroductionAlert.h"
#include "app/recording/RecordingService.h"
#include "app/settings/ShortcutRegistry.h"
#include "app/settings/TessarySettingsView.h"
#include "app/shell/AppIcon.h"
#include "app/shell/FileDialogChooser.h"
#include "app/shell/StartupMark.h"
#include "app/shell/StatusItem.h"
#include "core/common/Clock.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/recording/RecordingStream.h"
#include "core/settings/SettingsStore.h"
#include "core/update/FeedUpdater.h"
#include "platform/PlatformServices.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QSessionManager>
#include <QStyle>
#include <QVBoxLayout>

namespace tessary {
namespace {

// Keeps a window's frame in the settings whenever it is hidden, so the next run restores its size.
class FrameKeeper : public QObject {
public:
    // Becomes a child of the window it watches, so it needs no other owner and is destroyed with
    // the window.
    FrameKeeper(SettingsStore& settings, QString key, QWidget* window)
        : QObject(window)
        , m_settings(settings)
        , m_key(std::move(key))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Hide) {
            // No exception may leave an event handler and unwind through Qt's event loop, so a
            // failure to write is swallowed here.
            try {
                // Writing the settings flushes them to the disk; a capture hides the window with the frame
                // unchanged, and waiting for that flush would hold the capture up.
                const QString frame =
                    QString::fromLatin1(static_cast<QWidget*>(watched)->saveGeometry().toBase64());
                if (m_settings.stringValue(m_key) != frame)
                    m_settings.setString(m_key, frame);
            } catch (...) {
                // A frame that cannot be kept only costs the window its size at the next run.
            }
        }
        // The event is only observed. Returning true would keep it from the window.
        return false;
    }

private:
    SettingsStore& m_settings;
    QString m_key;
};

// Gathers what the model needs from outside. Most entries are references or pointers to the
// arguments, so settings, activity, clock, platform and dialogs must outlive the model built from
// them.
LibraryModel::Services modelServices(SettingsStore& settings, ApplicationActivity& activity, Clock& clock,
                                     PlatformServices& platform, LibraryDialogs& dialogs,
                                     std::function<bool()> recorderActive)
{
    LibraryFolders folders = LibraryFolders::standard();
    // Carries the profiling fixture root, if one is set, into the folders. The same optional is
    // tested elsewhere here to leave out shortcuts and to change the window title.
    folders.fixtureRoot = LibraryLiveProfile::fixtureRoot();
    return LibraryModel::Services{
        .settings = settings,
        .activity = activity,
        .clock = clock,
        .folders = folders,
        .recorderActive = std::move(recorderActive),
        .folderEvents = &platform.folderEvents(),
        .dialogs = &dialogs,
        .fileManager = &platform.fileManager(),
        .movies = {.reader = &platform.movieReader(), .editor = &platform.movieEditor()}};
}

} // namespace

// The lambdas in the initialiser list capture this and look at the other members only when called,
// which lets parts refer to one another although they are made one at a time. Calling one of them
// during construction could reach a member that does not exist yet.
AppDelegate::AppDelegate(SettingsStore& settings, ApplicationActivity& activity, PlatformServices& platform,
                         Clock& clock, QObject* parent)
    : QObject(parent)
    , m_settings(settings)
    , m_activity(activity)
    , m_platform(platform)
    , m_recordingPicker(platform.screen(), platform.windows())
    // Over the library window once there is one; the model is made before it.
    , m_recordingIntroduction(settings,
                              [this](std::function<void(bool)> answered) {
                                  // The window pointer is read when the introduction is presented,
                                  // not when this callback is made, because the window is created
                                  // later.
                                  RecordingIntroductionAlert::present(m_libraryWindow)(std::move(answered));
                              })
    // The recorder is asked only once the intake that owns it is made.
    , m_model(modelServices(settings, activity, clock, platform, m_dialogs,
                            [this] { return m_recordingIntake.recorder().isActive(); }))
    , m_updates(updateEnvironment())
    , m_captureIntake(m_model, platform)
    , m_recordingIntake(m_model, {.platform = platform,
                                  // Each recording asks through the one picker, or through the
                                  // desktop's own chooser where the desktop decides what is shared.
                                  .selectors = [this]() -> std::unique_ptr<RecordingSelector> {
                                      // Decided anew for each recording. When the desktop chooses
                                      // what is shared, the selector also needs the streams
                                      // object; otherwise the application's own picker and the
                                      // screen are enough.
                                      ScreenStreams& streams = m_platform.screenStreams();
                                      if (streams.desktopChooses())
                                          return std::make_unique<DesktopChoiceRecordingSelector>(
                                              m_recordingPicker, m_platform.screen(), streams);
                                      return std::make_unique<PickerRecordingSelector>(m_recordingPicker,
                                                                                       m_platform.screen());
                                  },
                                  .introduction = &m_recordingIntroduction,
                                  .overlay = &m_recordingOverlay,
                                  .preview = &m_captureIntake.preview()})
    , m_quitFlow({.activity = activity,
                  .model = m_model,
                  // The countdown and the save count as recording too.
                  .recorderActive = [this] { return m_recordingIntake.recorder().isActive(); },
                  .stopRecording =
                      [this](std::function<void()> idle) {
                          // Hands the quit flow's callback to the recorder, so the flow can go on
                          // when the recorder reports back instead of blocking here.
                          m_recordingIntake.recorder().stop(std::nullopt, std::move(idle));
                      },
                  .updateWaiting = [this] { return m_updates.pendingVersion().has_value(); },
                  .showLibraryWindow = [this] { showLibraryWindow(); }})
{}

// The windows have no parent, so nothing else deletes them. They go first, in the destructor's
// body, because their contents hold references to the model, the updates and the previews, which
// are destroyed as members right after it.
AppDelegate::~AppDelegate()
{
    delete m_libraryWindow;
    delete m_settingsWindow;
}

void AppDelegate::finishLaunching()
{
    // The application lives on in the status item, so closing or hiding the last window must not
    // end it. Quitting goes through the quit flow instead.
    QApplication::setQuitOnLastWindowClosed(false);
    // Guards the callbacks that are plain functions. Connections made with this as their context
    // end with the object, but a stored function has no such link and must check for itself.
    QPointer<AppDelegate> self(this);
    connect(&m_captureIntake, &CaptureIntake::libraryRequested, this, &AppDelegate::showLibraryWindow);
    connect(&m_recordingIntake, &RecordingIntake::libraryRequested, this, &AppDelegate::showLibraryWindow);
    connect(&m_recordingIntake.recorder(), &RecordingService::phaseChanged, this,
            &AppDelegate::updateStatusItemForRecording);
    connect(&m_model.imageImports(), &ImageImports::libraryRequested, this, &AppDelegate::showLibraryWindow);
    // The dialogs ask for their parent window each time, so they find the library window even
    // though it is made further down. The chooser is kept in a member because the importers
    // receive only a bare pointer to it.
    m_chooser =
        std::make_unique<FileDialogChooser>([self] { return self ? self->libraryWindow() : nullptr; });
    m_model.imageImports().setChooser(m_chooser.get());
    m_model.watchedFolders().setChooser(m_chooser.get());
    // Must come before showLibraryWindow, which offers the menu inside the window only if the
    // status item already exists.
    createStatusItem();
    connect(&m_platform.sleepWatcher(), &SleepWatcher::woke, this, &AppDelegate::didWake);
    // The session manager asks before the session ends: a recording is saved and an export cancelled,
    // and the flow may still refuse, or write what is pending before it lets the session go on.
    connect(
        qApp, &QGuiApplication::commitDataRequest, this,
        [this](QSessionManager& manager) {
            // Asks the session manager for leave to interact with the user while the quit flow
            // runs. The release at the end hands that permission back whether the flow agreed or
            // refused.
            manager.allowsInteraction();
            // The answer has to be known before this handler returns, since the manager takes it
            // from the signal call itself. That is why the flow is waited for here and why the
            // connection is direct.
            if (!m_quitFlow.terminateAndWait())
                manager.cancel();
            manager.release();
        },
        Qt::DirectConnection);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // Runs before the flush so that any setting it changes is still written out.
        m_quitFlow.finishBeforeExit();
        // The settings are written behind; their last values reach the file before the process ends.
        m_settings.flush();
    });
    // System-wide capture shortcuts, acting on release; none in profiling mode. Where the session offers
    // none, no combination registers and the menu still captures.
    if (!LibraryLiveProfile::fixtureRoot()) {
        // Made before any window is shown, because the settings view is handed this pointer once,
        // when it is created. As a child of the delegate it is deleted with it.
        m_shortcuts = new ShortcutRegistry(m_settings, m_platform.hotKeys(), this);
        const std::pair<ShortcutName, CaptureService::Mode> captures[] = {
            {ShortcutName::captureRegion, CaptureService::Mode::region},
            {ShortcutName::captureDisplay, CaptureService::Mode::display},
            {ShortcutName::captureWindow, CaptureService::Mode::window},
        };
        // The callbacks outlive this local array, so each takes its own copy of the mode.
        for (const auto& [name, mode] : captures) {
            m_shortcuts->onRelease(name, [self, mode] {
                if (self)
                    self->captureScreenshot(mode);
            });
        }
        // In every phase: the recorder decides (a cancel before the recording, a wait while saving).
        m_shortcuts->onRelease(ShortcutName::stopRecording, [self] {
            if (self)
                self->m_recordingIntake.recorder().stop();
        });
    }
    // The window has to exist before the next line, which passes its pointer on to the launch
    // mark.
    showLibraryWindow();
    StartupMark::watchLaunch(m_model.catalog(), m_libraryWindow);
    m_liveProfile.start();
    // Opens the library off the main thread while the window is already in use; the update checks start
    // once it is open.
    m_model.start([self] {
        if (self)
            self->m_updates.start();
    });
}

// Describes the updater's surroundings without creating the updater. makeUpdater runs when the
// controller calls it and reads the platform and settings members at that moment; the profiling
// state is likewise asked for through a callback, while the arguments are copied now.
UpdateController::Environment AppDelegate::updateEnvironment()
{
    return UpdateController::Environment{
        .makeUpdater = [this](UpdaterDelegate& delegate) -> std::unique_ptr<Updater> {
            // The feed address and key come from the values built into the application, not from
            // settings the user can change.
            const UpdateBundle& bundle = UpdateBundle::built();
            return std::make_unique<FeedUpdater>(delegate, m_platform.http(), m_settings, Clock::system(),
                                                 FeedUpdater::Configuration{
                                                     .feedURL = bundle.feedURL.value_or(QString()),
                                                     .publicKey = bundle.publicKey.value_or(QString()),
                                                     .currentVersion = bundle.buildVersion,
                                                 });
        },
        .profiling = [] { return LibraryLiveProfile::fixtureRoot().has_value(); },
        .arguments = QCoreApplication::arguments(),
        .activity = &m_activity,
    };
}

// The one entry for screenshots: the shortcuts, the status menu and the library window all call
// it.
void AppDelegate::captureScreenshot(CaptureService::Mode mode)
{
    m_captureIntake.capture(mode);
}

void AppDelegate::startRecording(CaptureService::Mode mode)
{
    m_recordingIntake.start(mode);
}

void AppDelegate::importImages()
{
    m_model.imageImports().importImages();
}

void AppDelegate::importFromClipboard()
{
    m_model.imageImports().importFromClipboard(m_platform.clipboard());
}

// Builds the library window on the first call; later calls only bring it forward, so it is fit for
// every request to see the library. The contents are connected once, inside the first branch, and
// repeated calls do not add connections.
void AppDelegate::showLibraryWindow()
{
    if (!m_libraryWindow) {
        m_libraryWindow =
            makeWindow({.title = LibraryLiveProfile::fixtureRoot() ? QStringLiteral("Tessary Profile")
                                                                   : QStringLiteral("Tessary"),
                        .objectName = QStringLiteral("Tessary.Library"),
                        .size = QSize(1160, 780),
                        .minimumSize = QSize(820, 600),
                        .frameKey = QStringLiteral("windowFrame.Library")});
        // A vertical layout is needed here, as offerMenuInWindow looks for one to place its note
        // above the library.
        auto* layout = new QVBoxLayout(m_libraryWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        // Kept in a member of the delegate because the library window receives it by reference and
        // needs it for as long as it lives.
        if (!m_previews)
            m_previews = std::make_unique<ThumbnailCachePreviews>(ThumbnailCache::shared());
        // The microphones are passed as a function rather than a list, so a call returns the
        // devices present at that time and not those found when the window was built.
        auto* library = new LibraryWindow({.model = m_model,
                                           .recorder = &m_recordingIntake.recorder(),
                                           .settings = m_settings,
                                           .activity = m_activity,
                                           .clipboard = m_platform.clipboard(),
                                           .previews = *m_previews,
                                           .movieEditor = m_platform.movieEditor(),
                                           .microphones = [this] { return microphones(); }},
                                          m_libraryWindow);
        connect(library, &LibraryWindow::quitRequested, this, &AppDelegate::quitApp);
        connect(library, &LibraryWindow::captureRequested, this, &AppDelegate::captureScreenshot);
        connect(library, &LibraryWindow::recordingRequested, this, &AppDelegate::startRecording);
        connect(library, &LibraryWindow::importImagesRequested, this, &AppDelegate::importImages);
        connect(library, &LibraryWindow::importFromClipboardRequested, this,
                &AppDelegate::importFromClipboard);
        connect(library, &LibraryWindow::settingsRequested, this, &AppDelegate::showSettingsWindow);
        layout->addWidget(library);
        // Without a system tray the status item's menu cannot be reached, so it is offered in the
        // window itself. This is asked once, when the window is made.
        if (m_statusItem && !QSystemTrayIcon::isSystemTrayAvailable())
            offerMenuInWindow(m_libraryWindow);
    }
    bringForward(m_libraryWindow);
}

QList<MicrophoneDevice> AppDelegate::microphones()
{
    return microphoneDevices(m_platform.audio());
}

// Made on first use like the library window. Hiding it keeps the view with its selected page, so
// opening it again returns to the same page.
void AppDelegate::showSettingsWindow()
{
    if (!m_settingsWindow) {
        // The minimum of 780 by 560 equals the view's own kMinimumSize. If one changes, the other
        // should follow, or the window could become smaller than its content allows.
        m_settingsWindow = makeWindow({.title = QStringLiteral("Tessary Settings"),
                                       .objectName = QStringLiteral("Tessary.Settings"),
                                       .size = QSize(860, 620),
                                       .minimumSize = QSize(780, 560),
                                       .frameKey = QStringLiteral("windowFrame.Settings")});
        auto* layout = new QVBoxLayout(m_settingsWindow);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new TessarySettingsView(m_model, m_updates, m_activity, m_shortcuts, m_settingsWindow);
        connect(view, &TessarySettingsView::quitRequested, this, &AppDelegate::quitApp);
        layout->addWidget(view);
    }
    bringForward(m_settingsWindow);
}

// Creates a top-level window without a parent, which the caller must keep and delete. The size is
// settled in steps: the default first, then a saved frame over it, then the result centred on the
// primary screen.
QWidget* AppDelegate::makeWindow(const WindowSpec& spec)
{
    auto* window = new QWidget(nullptr, Qt::Window);
    window->setWindowTitle(spec.title);
    window->setWindowIcon(appWindowIcon());
    window->setObjectName(spec.objectName);
    window->setMinimumSize(spec.minimumSize);
    window->resize(spec.size);
    // Reads what FrameKeeper wrote under the same key. With nothing stored the decoded bytes are
    // empty and the default size stands.
    const QByteArray frame = QByteArray::fromBase64(m_settings.stringValue(spec.frameKey).toLatin1());
    if (!frame.isEmpty())
        window->restoreGeometry(frame);
    // A new window keeps a saved size but opens centred.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Only the size survives from the restored frame, as the position is replaced. On a screen
        // with 1920 by 1040 available from the origin, a window of 1160 by 780 is placed at 380,
        // 130.
        window->setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, window->size(),
                                                screen->availableGeometry()));
    }
    // Not a leak: the window is its parent and deletes it.
    new FrameKeeper(m_settings, spec.frameKey, window);
    return window;
}

// The quit buttons of both windows and the status menu's quit row arrive here. It only asks; the
// quit flow may still have a recording or an export to deal with.
void AppDelegate::quitApp()
{
    m_quitFlow.requestQuit();
}

// Uses a separate entry of the quit flow from quitApp, so the two kinds of request can be told
// apart there.
void AppDelegate::requestTermination()
{
    m_quitFlow.requestTermination();
}

void AppDelegate::didWake()
{
    m_model.didWake();
}

// Describes each menu row as an action with a test for whether it is enabled. The tests are
// functions rather than fixed values, so they give the current state whenever they are asked.
void AppDelegate::createStatusItem()
{
    const auto always = [] { return true; };
    // Shared by the screenshot and import rows, so whatever blocks a capture in the model blocks
    // imports from this menu too.
    const auto captureAllowed = [this] { return !m_model.captureBlocked(); };
    StatusItem::Rows rows;
    rows.captureRegion = {.action = [this] { captureScreenshot(CaptureService::Mode::region); },
                          .enabled = captureAllowed};
    rows.captureWindow = {.action = [this] { captureScreenshot(CaptureService::Mode::window); },
                          .enabled = captureAllowed};
    rows.captureDisplay = {.action = [this] { captureScreenshot(CaptureService::Mode::display); },
                           .enabled = captureAllowed};
    rows.checkForUpdates = {.action = [this] { m_updates.checkNow(); },
                            .enabled = [this] { return m_updates.available() && m_updates.canCheck(); }};
    rows.importFromClipboard = {.action = [this] { importFromClipboard(); }, .enabled = captureAllowed};
    rows.importImages = {.action = [this] { importImages(); }, .enabled = captureAllowed};
    // Protected captures have no operation yet; their rows stay disabled.
    RecordingService* recorder = &m_recordingIntake.recorder();
    // Two separate conditions: the recorder must be able to record, and the model must not be
    // blocking captures.
    const auto recordingAllowed = [this, recorder] {
        return recorder->canRecord() && !m_model.captureBlocked();
    };
    rows.recordRegion = {.action = [this] { startRecording(CaptureService::Mode::region); },
                         .enabled = recordingAllowed};
    rows.recordWindow = {.action = [this] { startRecording(CaptureService::Mode::window); },
                         .enabled = recordingAllowed};
    rows.recordDisplay = {.action = [this] { startRecording(CaptureService::Mode::display); },
                          .enabled = recordingAllowed};
    // The row is enabled in the recording phase alone, while the stop shortcut calls the recorder
    // in any phase and leaves the decision to it.
    rows.stopRecording = {
        .action = [recorder] { recorder->stop(); },
        .enabled = [recorder] { return recorder->phase() == RecordingService::Phase::recording; }};
    rows.openLibrary = {.action = [this] { showLibraryWindow(); }, .enabled = always};
    rows.openSettings = {.action = [this] { showSettingsWindow(); }, .enabled = always};
    rows.quit = {.action = [this] { quitApp(); }, .enabled = always};
    // The rows are moved into the item and must not be used after this. The second argument lets
    // the item ask whether the application is terminating.
    m_statusItem =
        std::make_unique<StatusItem>(std::move(rows), [this] { return m_activity.isTerminating(); });
    // A left click stops a running recording; in every other phase it shows the library.
    connect(m_statusItem.get(), &StatusItem::clicked, this, [this, recorder] {
        if (recorder->phase() == RecordingService::Phase::recording)
            recorder->stop();
        else
            showLibraryWindow();
    });
    m_statusItem->show();
    QPointer<AppDelegate> self(this);
    // The title of the update row follows the controller, the same text that the settings page
    // puts on its check button. This is the controller's plain callback, separate from the changed
    // signal which that page listens to.
    m_updates.onChange = [self] {
        if (self && self->m_statusItem)
            self->m_statusItem->updateRow()->setText(self->m_updates.menuTitle());
    };
}

// The recorder's signal is connected before the status item is made, so a missing item is possible
// and is simply skipped.
void AppDelegate::updateStatusItemForRecording()
{
    if (m_statusItem)
        m_statusItem->showRecording(m_recordingIntake.recorder().phaseText());
}

// Puts a note at the top of the window and opens the status item's menu on a right click. The
// caller has to make sure that the status item exists, because the menu callback uses it without a
// check.
void AppDelegate::offerMenuInWindow(QWidget* window)
{
    auto* layout = qobject_cast<QVBoxLayout*>(window->layout());
    if (!layout)
        layout = new QVBoxLayout(window);
    auto* note = new QLabel(QStringLiteral("No system tray is available: right-click this window for "
                                           "Tessary's menu."),
                            window);
    note->setObjectName(QStringLiteral("noTrayNote"));
    note->setAlignment(Qt::AlignCenter);
    note->setContentsMargins(0, 6, 0, 6);
    // Index 0 places the note above the library, although the library was added to the layout
    // first.
    layout->insertWidget(0, note);
    // The signal connected below is sent only under this policy; with the default one the window
    // would get a context menu event instead.
    window->setContextMenuPolicy(Qt::CustomContextMenu);
    // The position arrives in the window's own coordinates and the popup needs screen coordinates,
    // hence the mapping.
    connect(window, &QWidget::customContextMenuRequested, this, [this, window](const QPoint& position) {
        m_statusItem->menu().popup(window->mapToGlobal(position));
    });
}

void AppDelegate::bringForward(QWidget* window)
{
    // Clears the minimised bit alone, so a window that was maximised before it was minimised comes
    // back maximised. Showing a minimised window without this would leave it minimised.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    // Raising changes the stacking order and activating asks for keyboard focus. Both follow show,
    // since a hidden window can take neither.
    window->raise();
    window->activateWindow();
}

} // namespace tessary
