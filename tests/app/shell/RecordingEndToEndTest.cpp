/*
 * Drives the application through whole recordings with real X input and checks what is saved. The
 * base fixture starts the application in this process, and its helpers walk the route the tests
 * share: pick a row, press Start on the options sheet, count down, record. Input comes from a
 * separate xdotool process, so its effects arrive through the event loop and the tests poll for
 * them. Two clocks run side by side: frames need real time, while the countdown and elapsed
 * seconds follow the manual clock. The derived fixture adds a private bus, so that sleep and
 * screen lock can end a recording.
 */
#include "app/capture/SelectionView.h"
#include "app/library/LibraryWindow.h"
#include "app/library/RecordingBanner.h"
#include "app/library/TessaryScreenshotCard.h"
#include "app/recording/RecordingIntroduction.h"
#include "app/recording/RecordingIntroductionAlert.h"
#include "app/recording/RecordingOptionsView.h"
#include "app/recording/RecordingOverlayPanels.h"
#include "app/recording/RecordingPickerPanel.h"
#include "app/recording/RecordingService.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/InProcessHome.h"
#include "app/shell/StatusItem.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/PlatformServices.h"
#include "platform/ScreenLockWatcher.h"
#include "platform/dbus/DBusScreenLockWatcher.h"
#include "platform/dbus/LogindSleepWatcher.h"
#include "platform/x11/X11Fixture.h"
#include "support/EventLoop.h"
#include "support/LogindBus.h"
#include "support/ManualClock.h"
#include "support/PulseServer.h"
#include "support/XServer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

// Its own namespace: the shell's test files share unity batches.
namespace tessary::recording_end_to_end {
namespace {

using namespace std::chrono_literals;

// Runs one xdotool command against the shared X server and blocks until it exits. The wait does
// not spin the GUI event loop, so the application handles the input at the caller's next waitUntil
// or qWait. A failed ASSERT returns from this helper alone: the test is marked failed, but the
// caller carries on.
void xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(test::XServer::shared()->processEnvironment());
    tool.start(QStringLiteral("xdotool"), arguments);
    ASSERT_TRUE(tool.waitForFinished(20000));
    ASSERT_EQ(tool.exitCode(), 0) << arguments.join(QLatin1Char(' ')).toStdString();
}

// Moves the pointer and clicks within a single xdotool run. With clicks at 2 the second press
// follows the first by 150 ms, which the region test uses to press Stop twice.
void clickAt(QPoint position, int clicks = 1)
{
    xdotool({QStringLiteral("mousemove"), QString::number(position.x()), QString::number(position.y()),
             QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks),
             QStringLiteral("--delay"), QStringLiteral("150"), QStringLiteral("1")});
}

// The centre from mapToGlobal goes to xdotool unscaled, which relies on one Qt pixel being one X
// pixel. The widget must already be on screen, or the click lands on whatever lies at that point.
void clickOn(QWidget* widget, int clicks = 1)
{
    clickAt(widget->mapToGlobal(widget->rect().center()), clicks);
}

// The visible top-level window of that type, if one is on screen now.
template <typename Window> Window* visibleWindow()
{
    // Looks once, without waiting, so it also serves to check that a window is absent.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* window = qobject_cast<Window*>(widget);
        // isVisible is already true once show() has been called, while isExposed waits for the
        // window system to put the window on screen. A real click needs the second. The handle is
        // tested first because a widget has none until its native window is created.
        if (window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed())
            return window;
    }
    return nullptr;
}

// The visible top-level window of that type, once it is on screen.
template <typename Window> Window* shownWindow()
{
    Window* found = nullptr;
    // The result of the wait is dropped on purpose: on a timeout found is still null, and callers
    // assert on the pointer.
    test::waitUntil([&] { return (found = visibleWindow<Window>()) != nullptr; });
    return found;
}

// The whole application in this process, as it starts, on the tests' X server with a window manager and a
// private sound server; its clock moves only when the test moves it, so the countdown and the one-second
// monitor cost no wall time, while the frames are recorded in real time.
class RecordingEndToEndTest : public ::testing::Test {
protected:
    // Runs once per suite, not per test. The derived fixture inherits it, so its suite starts a
    // sound server of its own after this one has been deleted and the pointer cleared.
    static void SetUpTestSuite()
    {
        sound = new test::PulseServer();
        sound->useInThisProcess();
    }
    static void TearDownTestSuite()
    {
        delete sound;
        sound = nullptr;
    }

    // The settings exist before launch, so a test can store the acknowledgement first and start
    // without the introduction.
    void SetUp() override { settings = std::make_unique<SettingsStore>(home.settingsFile()); }

    // Also runs after a failed ASSERT, possibly before launch or in the middle of a recording,
    // hence the check on delegate and the wait for the cancelled recorder to become inactive.
    void TearDown() override
    {
        if (delegate && recorder().isActive()) {
            recorder().cancel();
            test::waitUntil([&] { return !recorder().isActive(); });
        }
        // The delegate goes first because it was built on references into the platform. Both must
        // go here rather than in the destructor: the derived fixture's bus and connection are
        // destroyed before this class's members, and the platform's watchers were built on that
        // connection.
        delegate.reset();
        platform.reset();
    }

    // Starts the application with the given parts, always on the test display. A caller that
    // supplies no screen lock watcher gets the plain ScreenLockWatcher. The settings must have
    // been created, which SetUp does.
    void launch(PlatformServices::Parts parts = {})
    {
        parts.display = server.display();
        if (!parts.screenLock)
            parts.screenLock = std::make_unique<ScreenLockWatcher>();
        platform = std::make_unique<PlatformServices>(std::move(parts));
        delegate = std::make_unique<AppDelegate>(*settings, activity, *platform, clock);
        delegate->finishLaunching();
        // Waits for the start-up operations to finish, so that they do not overlap with what the
        // test does next.
        ASSERT_TRUE(test::waitUntil([&] { return activity.operations().isEmpty(); }));
    }

    // Valid only after launch, since it dereferences the delegate; TearDown checks for that before
    // calling it.
    RecordingService& recorder() { return delegate->recordingIntake().recorder(); }
    LibraryWindow* library() const { return delegate->libraryWindow()->findChild<LibraryWindow*>(); }

    // Polls the current phase, so a phase that came and went between two polls would be missed.
    // The countdown phases are not at risk, because they last until the test moves the clock. The
    // overload below compares the text, which tells one countdown second from another.
    bool phaseIs(RecordingService::Phase phase)
    {
        return test::waitUntil([&] { return recorder().phase() == phase; });
    }
    bool phaseIs(const QString& text)
    {
        return test::waitUntil([&] { return recorder().phaseText() == text; });
    }

    // Picks the row of the picker as the user does: the row, then Choose.
    static void choose(RecordingPickerPanel* panel, int row)
    {
        QListWidget* list = panel->list();
        // visualItemRect is in viewport coordinates, so the point is mapped through the viewport
        // and not the list, whose frame would shift it.
        const QRect rect = list->visualItemRect(list->item(row));
        clickAt(list->viewport()->mapToGlobal(rect.center()));
        // Choose becomes enabled once the click on the row has been handled. Clicking it sooner
        // would do nothing.
        ASSERT_TRUE(test::waitUntil([&] { return panel->chooseButton()->isEnabled(); }));
        clickOn(panel->chooseButton());
    }

    // Presses Start Recording on the options sheet over the library window, then counts down.
    void startFromTheSheet()
    {
        RecordingOptionsView* sheet = nullptr;
        // The sheet is fetched anew at each poll because it may not exist yet when the wait
        // begins.
        ASSERT_TRUE(test::waitUntil([&] {
            sheet = library()->recordingOptions();
            return sheet && sheet->isVisible() && sheet->windowHandle()->isExposed();
        }));
        clickOn(sheet->startButton());
        ASSERT_TRUE(phaseIs(RecordingService::countdownPhase(3)));
        // Three advances in all: the first shows 2, the second shows 1, and the third, after the
        // loop, ends the countdown. The text is compared without waiting, so it must change within
        // advance itself.
        for (int second = 2; second >= 1; --second) {
            clock.advance(1s);
            EXPECT_EQ(recorder().phaseText(), RecordingService::countdownPhase(second));
        }
        clock.advance(1s);
        // Starting the capture may take real time, so this phase is waited for. The recorder's
        // error is printed if it does not come.
        ASSERT_TRUE(phaseIs(RecordingService::Phase::recording))
            << recorder().error().value_or(QString()).toStdString();
    }

    // Lets real frames be recorded for that long, with the recorder's clock keeping pace second by second.
    void recordFor(int seconds)
    {
        // The real second passes first, with events running, and then the manual clock follows by
        // the same amount. recordFor(3) thus takes about three seconds of wall time and leaves
        // elapsed() at 3. Advancing all at once would report seconds for which no frames exist.
        for (int second = 0; second < seconds; ++second) {
            QTest::qWait(1000);
            clock.advance(1s);
        }
    }

    QStringList journals() const
    {
        // Journals lie in the Staging folder while a recording is under way. A folder that does
        // not exist also gives an empty list, so the sleep test first asserts that one journal is
        // there.
        return QDir(delegate->model().locations().imageRoot + QStringLiteral("/Staging"))
            .entryList({QStringLiteral("*.recording.json")}, QDir::Files);
    }

    // The newest capture, which a save selects.
    std::optional<LibraryItem> selectedItem() const
    {
        const std::optional<QString> id = delegate->model().selection().selectedID();
        return id ? delegate->model().item(*id) : std::nullopt;
    }

    // The grid's card of the capture, once its preview is drawn.
    TessaryScreenshotCard* shownCard(const QString& id)
    {
        TessaryScreenshotCard* found = nullptr;
        test::waitUntil([&] {
            for (TessaryScreenshotCard* card : library()->findChildren<TessaryScreenshotCard*>()) {
                // A card counts once it is visible, identifies this capture and has a preview
                // image. The identity is tested before it is dereferenced, as a card may have none
                // yet.
                if (card->isVisible() && card->showsCapture() && card->thumbnailIdentity() &&
                    card->thumbnailIdentity()->id == id && !card->previewImage().isNull()) {
                    found = card;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // The members below are declared in order of dependence and destroyed in reverse: the window
    // manager needs the server, the settings need the home's file, and the delegate refers to the
    // settings, activity, platform and clock. Keep the delegate last.
    static inline test::PulseServer* sound = nullptr;
    test::XServer& server = *test::XServer::shared();
    const test::WindowManager manager{server};
    test::InProcessHome home;
    ApplicationActivity activity;
    ManualClock clock;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<PlatformServices> platform;
    std::unique_ptr<AppDelegate> delegate;
};

// QSystemTrayIconSys is Qt's private widget for a tray icon on X11. It has no public header, so it
// is matched by class name; the result is null until the icon is shown.
QWidget* trayIconWidget()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

TEST_F(RecordingEndToEndTest, RecordDisplayFromTheTrayAsksOnceThenSavesOneVideoWithItsPoster)
{
    const test::TrayHost tray(server);
    // The tray has to be available before launch, so that the status item finds a place for its
    // icon.
    ASSERT_TRUE(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    launch();
    QWidget* icon = nullptr;
    ASSERT_TRUE(test::waitUntil([&] { return (icon = trayIconWidget()) != nullptr; }));
    QMenu& menu = delegate->statusItem()->menu();
    const auto recordDisplayFromTheTray = [&] {
        const QPoint centre = icon->mapToGlobal(icon->rect().center());
        // Button 3 opens the menu; a left click on the same icon is what stops a recording later
        // in this test.
        xdotool({QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                 QStringLiteral("click"), QStringLiteral("3")});
        ASSERT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
        QAction* row = nullptr;
        for (QAction* action : menu.actions())
            if (action->text() == QStringLiteral("Record Display\u2026"))
                row = action;
        // An ASSERT in this lambda leaves the lambda and not the test, so a missing row shows up
        // again as a failed wait further on.
        ASSERT_NE(row, nullptr);
        ASSERT_TRUE(row->isEnabled());
        clickAt(menu.mapToGlobal(menu.actionGeometry(row).center()));
    };

    // Cancel in the introduction: nothing is remembered and the recorder is idle again.
    recordDisplayFromTheTray();
    RecordingIntroductionAlert* alert = shownWindow<RecordingIntroductionAlert>();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->windowTitle(), RecordingIntroductionAlert::kTitle);
    clickOn(alert->cancelButton());
    ASSERT_TRUE(phaseIs(RecordingService::Phase::idle));
    EXPECT_FALSE(settings->contains(RecordingIntroduction::acknowledgementKey));
    // There is no event to wait for when nothing should happen, so a picker that opened by mistake
    // is given 300 ms to appear.
    QTest::qWait(300);
    EXPECT_EQ(visibleWindow<RecordingPickerPanel>(), nullptr);

    // Continue, the display from the picker, Start Recording on the sheet, the countdown, three seconds.
    recordDisplayFromTheTray();
    alert = shownWindow<RecordingIntroductionAlert>();
    ASSERT_NE(alert, nullptr);
    clickOn(alert->continueButton());
    RecordingPickerPanel* picker = shownWindow<RecordingPickerPanel>();
    ASSERT_NE(picker, nullptr);
    EXPECT_TRUE(settings->boolValue(RecordingIntroduction::acknowledgementKey, false));
    EXPECT_EQ(picker->windowTitle(), RecordingPickerPanel::kDisplayPanelTitle);
    // The test server has one display, so the picker has one row, and row 0 is the right one.
    ASSERT_EQ(picker->list()->count(), 1);
    choose(picker, 0);
    startFromTheSheet();
    EXPECT_EQ(library()->recordingBanner()->phase(), QStringLiteral("recording"));
    EXPECT_TRUE(library()->recordingBanner()->isVisible());
    recordFor(3);
    EXPECT_EQ(recorder().elapsed(), 3);
    // Counted while still recording, so the comparison after the stop sees the new capture and
    // nothing earlier.
    const qsizetype before = delegate->model().items().size();

    // Stop from the tray's left click.
    clickAt(icon->mapToGlobal(icon->rect().center()));
    ASSERT_TRUE(phaseIs(RecordingService::Phase::idle));
    EXPECT_EQ(recorder().error(), std::nullopt);
    ASSERT_TRUE(test::waitUntil([&] { return delegate->model().items().size() == before + 1; }));
    EXPECT_EQ(delegate->model().feedback().status(),
              QStringLiteral("Recording saved \u2022 clipboard unchanged"));
    const std::optional<LibraryItem> item = selectedItem();
    ASSERT_TRUE(item.has_value());
    EXPECT_TRUE(item->isVideo());
    // A display recording has the full pixel size of the server's screen.
    EXPECT_EQ(QSize(int(item->width), int(item->height)), QSize(server.width(), server.height()));
    ASSERT_TRUE(item->posterURL.has_value());
    EXPECT_FALSE(item->interruption.has_value());
    EXPECT_TRUE(journals().isEmpty());
    TessaryScreenshotCard* card = shownCard(item->id);
    ASSERT_NE(card, nullptr);
    // The card draws the poster image, not the video file itself.
    EXPECT_EQ(card->thumbnailIdentity()->url, item->posterURL);
    EXPECT_FALSE(card->showsMissingFile());
    EXPECT_TRUE(settings->boolValue(RecordingIntroduction::acknowledgementKey, false));
}

TEST_F(RecordingEndToEndTest, ARegionDraggedOnTheDisplayIsOutlinedWithItsBarAndTwoStopsSaveOnce)
{
    settings->setBool(RecordingIntroduction::acknowledgementKey, true);
    launch();
    delegate->startRecording(CaptureService::Mode::region);
    RecordingPickerPanel* picker = shownWindow<RecordingPickerPanel>();
    ASSERT_NE(picker, nullptr);
    choose(picker, 0);
    // The drag over the display, centred on it, once the selection's overlay is on screen to take it.
    const QRect region(440, 250, 400, 300);
    ASSERT_NE(shownWindow<SelectionView>(), nullptr);
    // The drag passes through the centre, so the overlay sees movement before the final point. The
    // end is left plus width, (840, 550), because QRect::right() and bottom() are one pixel less,
    // 839 and 549, and would give a region one pixel short each way.
    xdotool({QStringLiteral("mousemove"), QString::number(region.left()), QString::number(region.top()),
             QStringLiteral("mousedown"), QStringLiteral("1"), QStringLiteral("mousemove"),
             QString::number(region.center().x()), QString::number(region.center().y()),
             QStringLiteral("mousemove"), QString::number(region.left() + region.width()),
             QString::number(region.top() + region.height()), QStringLiteral("mouseup"),
             QStringLiteral("1")});
    ASSERT_TRUE(test::waitUntil([&] { return recorder().showOptions(); }));
    ASSERT_TRUE(recorder().target() && recorder().target()->region);
    EXPECT_EQ(recorder().target()->capture.area, region);
    startFromTheSheet();

    RecordingBorderView* outline = shownWindow<RecordingBorderView>();
    RecordingControlsBar* bar = shownWindow<RecordingControlsBar>();
    ASSERT_NE(outline, nullptr);
    ASSERT_NE(bar, nullptr);
    test::XClient x11(server.display());
    // The outline's window reaches 4 pixels beyond the region on each side: (440, 250) at 400 by
    // 300 becomes (436, 246) at 408 by 308.
    EXPECT_EQ(x11.placedOnRoot(xcb_window_t(outline->winId())), region.adjusted(-4, -4, 4, 4));
    // The bar is centred 8 pixels below the region. QRect::center().x() rounds (440 + 839) / 2
    // down to 639, so 1 is added to reach the true middle, 640, and half the width, 126, is taken
    // off: x is 514. The y is 549 + 1 + 8 = 558.
    EXPECT_EQ(x11.placedOnRoot(xcb_window_t(bar->winId())),
              QRect(region.center().x() + 1 - 126, region.bottom() + 1 + 8, 252, 48));
    // The three seconds of countdown are not part of the recorded time.
    EXPECT_EQ(bar->timerLabel()->text(), QStringLiteral("0:00"));
    recordFor(3);
    EXPECT_EQ(bar->timerLabel()->text(), QStringLiteral("0:03"));

    const qsizetype before = delegate->model().items().size();
    clickOn(bar->stopButton(), 2);
    ASSERT_TRUE(phaseIs(RecordingService::Phase::idle));
    ASSERT_TRUE(test::waitUntil([&] { return delegate->model().items().size() == before + 1; }));
    // The wait above ends as soon as one item is added. This pause gives a second save, caused by
    // the second click, time to show itself before the count is checked again.
    QTest::qWait(500);
    EXPECT_EQ(delegate->model().items().size(), before + 1);
    EXPECT_EQ(recorder().error(), std::nullopt);
    EXPECT_EQ(delegate->model().feedback().status(),
              QStringLiteral("Recording saved \u2022 clipboard unchanged"));
    const std::optional<LibraryItem> item = selectedItem();
    ASSERT_TRUE(item.has_value());
    EXPECT_TRUE(item->isVideo());
    EXPECT_EQ(QSize(int(item->width), int(item->height)), region.size());
    EXPECT_TRUE(test::waitUntil([] { return visibleWindow<RecordingControlsBar>() == nullptr; }, 10s));
}

TEST_F(RecordingEndToEndTest, AWindowIsPickedByItsTitleAmongOtherProgramsWindowsOnlyAndRecorded)
{
    settings->setBool(RecordingIntroduction::acknowledgementKey, true);
    launch();
    // The markup in the title must reach the picker's row unchanged, as plain text.
    const QString title = QStringLiteral("Sample <i>window</i> to record");
    QProcess other;
    QProcessEnvironment environment = server.processEnvironment();
    // Makes the other program an X11 client of the test server, whatever platform plugin the
    // surrounding environment names.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    other.setProcessEnvironment(environment);
    other.start(QStringLiteral(TESSARY_TEST_COLOUR_WINDOW),
                {QStringLiteral("darkorange"), QStringLiteral("320"), QStringLiteral("200"), title});
    ASSERT_TRUE(other.waitForStarted());
    // The picker is opened only after the window is listed with its title and a real width, since
    // a started process may not have mapped its window yet.
    ASSERT_TRUE(test::waitUntil([&] {
        for (const ScreenWindow& window : platform->windows().windowsFrontToBack())
            if (window.title == title && window.contentFrame.width() > 0)
                return true;
        return false;
    }));

    delegate->startRecording(CaptureService::Mode::window);
    RecordingPickerPanel* picker = shownWindow<RecordingPickerPanel>();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle(), RecordingPickerPanel::kWindowPanelTitle);
    // The library window is on screen, yet only the other program's window is offered.
    ASSERT_TRUE(delegate->libraryWindow()->isVisible());
    ASSERT_EQ(picker->list()->count(), 1);
    EXPECT_EQ(picker->rowTexts(0).value(0), title);
    choose(picker, 0);
    ASSERT_TRUE(test::waitUntil([&] { return recorder().showOptions(); }));
    ASSERT_TRUE(recorder().target() && recorder().target()->capture.window);
    startFromTheSheet();
    recordFor(2);
    recorder().stop();
    ASSERT_TRUE(phaseIs(RecordingService::Phase::idle));
    EXPECT_EQ(recorder().error(), std::nullopt);
    EXPECT_EQ(delegate->model().feedback().status(),
              QStringLiteral("Recording saved \u2022 clipboard unchanged"));
    const std::optional<LibraryItem> item = selectedItem();
    ASSERT_TRUE(item.has_value());
    EXPECT_TRUE(item->isVideo());
    // The size is that of the window's content, the 320 by 200 passed to the program above.
    EXPECT_EQ(QSize(int(item->width), int(item->height)), QSize(320, 200));
    other.kill();
    other.waitForFinished();
}

// logind and the screen saver on a private bus that stands for both the system and the session bus.
class RecordingSessionEndToEndTest : public RecordingEndToEndTest {
protected:
    void launchOnTheBus()
    {
        // The watchers are built on this connection, so it is stored in the fixture and stays open
        // until TearDown has destroyed them.
        connection = std::make_unique<QDBusConnection>(bus.connection(QStringLiteral("tessary")));
        launch(PlatformServices::Parts{
            .sleepWatcher = std::make_unique<LogindSleepWatcher>(*connection),
            .screenLock = std::make_unique<DBusScreenLockWatcher>(*connection, *connection,
                                                                  test::LogindBus::ownSession()),
        });
        // Stored after launch here, but still before startRecording, so the introduction does not
        // stand between the test and the picker.
        settings->setBool(RecordingIntroduction::acknowledgementKey, true);
    }

    void recordTheDisplay()
    {
        delegate->startRecording(CaptureService::Mode::display);
        RecordingPickerPanel* picker = shownWindow<RecordingPickerPanel>();
        ASSERT_NE(picker, nullptr);
        choose(picker, 0);
        startFromTheSheet();
        recordFor(2);
        bus.flush(*connection);
    }

    // The bus is declared before the connection so that the connection is destroyed first.
    test::LogindBus bus;
    std::unique_ptr<QDBusConnection> connection;
};

TEST_F(RecordingSessionEndToEndTest, GoingToSleepSavesTheRecordingBeforeTheInhibitorIsReleased)
{
    launchOnTheBus();
    recordTheDisplay();
    // One inhibitor is held while recording, which is what delays the suspend until the capture is
    // saved.
    ASSERT_TRUE(test::waitUntil([&] { return bus.inhibitorsHeld() == 1; }));
    ASSERT_EQ(journals().size(), 1);
    const qsizetype before = delegate->model().items().size();

    // At the first change of the recorder that finds the capture in the library: whether the suspend was
    // still held back, and whether the recording's journal was gone.
    std::optional<int> heldWhenSaved;
    std::optional<QStringList> journalsWhenSaved;
    QObject::connect(&recorder(), &RecordingService::stateChanged, [&] {
        // The signal may come several times; the check on heldWhenSaved keeps the first sighting,
        // so later changes cannot overwrite it.
        if (!heldWhenSaved && delegate->model().items().size() == before + 1) {
            heldWhenSaved = bus.inhibitorsHeld();
            journalsWhenSaved = journals();
        }
    });
    bus.emitPrepareForSleep(true);
    // Waits for the release alone. The checks that follow do not wait, so the item and the idle
    // phase must already be there by the time the inhibitor is let go.
    ASSERT_TRUE(test::waitUntil([&] { return bus.inhibitorsHeld() == 0; }));
    EXPECT_EQ(delegate->model().items().size(), before + 1);
    EXPECT_EQ(recorder().phase(), RecordingService::Phase::idle);
    // An empty optional differs from 1, so this also fails if no state change came after the
    // capture was added.
    EXPECT_EQ(heldWhenSaved, 1);
    EXPECT_EQ(journalsWhenSaved, QStringList());
    const std::optional<LibraryItem> item = selectedItem();
    ASSERT_TRUE(item.has_value());
    EXPECT_TRUE(item->isVideo());
    EXPECT_EQ(item->interruption, QStringLiteral("Stopped when this computer went to sleep"));
}

TEST_F(RecordingSessionEndToEndTest, TheScreenSaverLockingSavesTheRecordingAsInterrupted)
{
    launchOnTheBus();
    recordTheDisplay();
    bus.emitScreenSaverActive(true);
    ASSERT_TRUE(phaseIs(RecordingService::Phase::idle));
    EXPECT_EQ(recorder().error(), std::nullopt);
    // An interrupted recording is still saved without an error; the status and the item's
    // interruption both carry the reason.
    EXPECT_EQ(delegate->model().feedback().status(),
              QStringLiteral("Interrupted recording saved: Stopped when the screen locked"));
    const std::optional<LibraryItem> item = selectedItem();
    ASSERT_TRUE(item.has_value());
    EXPECT_TRUE(item->isVideo());
    EXPECT_EQ(item->interruption, QStringLiteral("Stopped when the screen locked"));
    EXPECT_TRUE(journals().isEmpty());
    // The release may come after the recorder turns idle, so it is waited for.
    EXPECT_TRUE(test::waitUntil([&] { return bus.inhibitorsHeld() == 0; }));
}

} // namespace
} // namespace tessary::recording_end_to_end
