/*
 * Runs the real application shell in the test process and compares what the X screen shows with
 * what each later-opened window draws. A table of cases supplies the steps, and one parameterized
 * test runs them in a fixed order: launch and capture once, prepare, open from a queued call, then
 * find and compare on a timer until the pixels agree or time runs out. The cases act on a scene
 * that refers to the shell and its library, so they rely on the single item the first capture left
 * there.
 */
#include "app/capture/CapturePreviewController.h"
#include "app/capture/WindowChooserPanel.h"
#include "app/capture/WindowSelector.h"
#include "app/inspector/InspectorHeader.h"
#include "app/library/LibraryWindow.h"
#include "app/library/TessaryScreenshotCard.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/InProcessHome.h"
#include "app/viewer/ResizableViewerSheet.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/PlatformServices.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11Fixture.h"
#include "support/EventLoop.h"
#include "support/ScreenPixels.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>

namespace tessary {
namespace {

using namespace std::chrono_literals;

// The parts of the running application the windows are opened from.
struct Scene {
    AppDelegate& delegate;
    LibraryWindow& library;

    LibraryModel& model() const { return delegate.model(); }

    // Looks up the card anew on each call, so no pointer is kept across a rebuild of the library's
    // widgets. Null means no visible card shows its capture yet, which lets the cases use this
    // both as a readiness check and to reach the card.
    TessaryScreenshotCard* card() const
    {
        for (TessaryScreenshotCard* card : library.findChildren<TessaryScreenshotCard*>()) {
            if (card->isVisible() && card->showsCapture())
                return card;
        }
        return nullptr;
    }

    // Another application's window, for the window chooser to offer.
    std::unique_ptr<test::XClient> other;
};

// One window the application opens after start-up: made ready for (waiting as needed), opened (from a
// queued call, since a confirmation runs its own event loop), and found once shown.
struct OnScreenCase {
    // Also becomes the last part of the test's name, so it must be unique in the table and hold
    // only letters, digits or underscores.
    const char* name;
    // Returning false fails the test before anything is opened.
    std::function<bool(Scene&)> prepare;
    std::function<void(Scene&)> open;
    // Called on every timer tick, including those before the window exists, so it must return null
    // until the window is visible.
    std::function<QWidget*(Scene&)> find;
};

// GoogleTest finds this by argument-dependent lookup when it prints the parameter; without it the
// struct would be printed as raw bytes.
void PrintTo(const OnScreenCase& window, std::ostream* out)
{
    *out << window.name;
}

QWidget* shown(QWidget* widget)
{
    return widget != nullptr && widget->isVisible() ? widget : nullptr;
}

// Menus and a combo box's list are both popup windows to Qt, so one lookup serves all three popup
// cases.
QWidget* popup(Scene&)
{
    return shown(QApplication::activePopupWidget());
}

template <class Window> QWidget* topLevelOfType(Scene&)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Qt's list of top-level widgets includes hidden ones, so matching the type alone could
        // return a window that is not on the screen.
        if (qobject_cast<Window*>(widget) != nullptr && widget->isVisible())
            return widget;
    }
    return nullptr;
}

bool nothingToPrepare(Scene&)
{
    return true;
}

// Designated initializers must follow the order in which the struct declares its fields: name,
// prepare, open, find.
const OnScreenCase cases[] = {
    {.name = "SettingsWindow",
     .prepare = nothingToPrepare,
     .open = [](Scene& scene) { scene.delegate.showSettingsWindow(); },
     .find = [](Scene& scene) { return shown(scene.delegate.settingsWindow()); }},
    {.name = "WindowChooser",
     .prepare =
         [](Scene& scene) {
             const QString display = test::XServer::shared()->display();
             // Kept in the scene rather than in a local variable, so the client is still there
             // when the chooser opens after this function has returned.
             scene.other = std::make_unique<test::XClient>(display);
             const xcb_window_t window = scene.other->createWindow({.geometry = QRect(40, 500, 320, 240),
                                                                    .title = "Other",
                                                                    .instanceName = "other",
                                                                    .className = "Other"});
             const X11Capture x11 = openX11Capture(display);
             // Creating the window does not mean it is listed at once, so this polls the capture
             // code's own window list until the new id turns up.
             return test::waitUntil([&] {
                 for (const ScreenWindow& listed : x11.windows->windowsFrontToBack()) {
                     if (listed.id == window)
                         return true;
                 }
                 return false;
             });
         },
     .open = [](Scene& scene) { scene.delegate.captureScreenshot(CaptureService::Mode::window); },
     .find = [](Scene& scene) -> QWidget* {
         return shown(scene.delegate.captureIntake().captureService().windowSelector().panel());
     }},
    {.name = "Viewer",
     .prepare = [](Scene& scene) { return scene.card() != nullptr; },
     .open = [](Scene& scene) { scene.card()->openFromMenu(); },
     .find = topLevelOfType<ResizableViewerSheet>},
    {.name = "EmptyTrashConfirmation",
     .prepare =
         [](Scene& scene) {
             // The first item exists because the launch step waited for exactly one.
             scene.model().cleanup().moveToTrash({scene.model().items().first().id});
             scene.model().query().setSection(QStringLiteral("Trash"));
             return test::waitUntil([&] {
                 auto* button = scene.library.findChild<QPushButton*>(QStringLiteral("emptyTrash"));
                 // The button alone is not enough: a visible card shows that the trashed capture
                 // has reached the section on display.
                 return button != nullptr && button->isVisible() && scene.card() != nullptr;
             });
         },
     .open =
         [](Scene& scene) { scene.library.findChild<QPushButton*>(QStringLiteral("emptyTrash"))->click(); },
     .find = topLevelOfType<QMessageBox>},
    {.name = "CardMenu",
     .prepare = [](Scene& scene) { return scene.card() != nullptr; },
     .open =
         [](Scene& scene) {
             TessaryScreenshotCard* card = scene.card();
             // The popup call takes screen coordinates and returns at once, unlike exec. For a
             // card of 200 by 100 pixels the centre is (99, 49) in the card, which is then mapped
             // to the screen.
             card->makeMenu()->popup(card->mapToGlobal(card->rect().center()));
         },
     .find = popup},
    {.name = "InspectorMenu",
     .prepare =
         [](Scene& scene) {
             scene.library.setShowInspector(true);
             // The header's button is awaited after both steps, with the inspector shown and an
             // item selected for it.
             scene.model().selection().setSelectedID(scene.model().items().first().id);
             return test::waitUntil([&] {
                 auto* header = scene.library.findChild<InspectorHeader*>();
                 return header != nullptr && header->moreButton()->isVisible();
             });
         },
     .open =
         [](Scene& scene) {
             QToolButton* more = scene.library.findChild<InspectorHeader*>()->moreButton();
             scene.library.findChild<InspectorHeader*>()->moreMenu()->popup(
                 more->mapToGlobal(more->rect().bottomLeft()));
         },
     .find = popup},
    {.name = "ComboBoxList",
     .prepare = nothingToPrepare,
     .open =
         [](Scene& scene) {
             for (QComboBox* combo : scene.library.findChildren<QComboBox*>()) {
                 if (combo->isVisible()) {
                     combo->showPopup();
                     // Stops at the first visible combo box, so one list opens. With none visible
                     // nothing opens, and the test reports that the window was never shown.
                     return;
                 }
             }
         },
     .find = popup},
};

// The application's shell in this process with its folders in a temporary home, on the tests' X server
// with a window manager and a tray, after a first capture: the state in which a new user opens the rest
// of the program's windows.
class WindowsOnScreenTest : public ::testing::TestWithParam<OnScreenCase> {
protected:
    void SetUp() override
    {
        m_settings = std::make_unique<SettingsStore>(m_home.settingsFile());
        test::XServer& server = *test::XServer::shared();
        m_manager.emplace(server);
        m_tray.emplace(server);
        // The tray host must be recognised before the shell is built, so that start-up finds a
        // tray.
        ASSERT_TRUE(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    }

    void TearDown() override
    {
        // The shell goes first, while the tray, the window manager and the settings and services
        // it was built with still exist. The resets also work on empty members, as when set-up
        // failed early.
        m_delegate.reset();
        m_tray.reset();
        m_manager.reset();
    }

    // Launches the shell, captures the display and dismisses the capture's preview.
    AppDelegate& launchAndCapture()
    {
        m_delegate = std::make_unique<AppDelegate>(*m_settings, m_activity, m_platform);
        AppDelegate& delegate = *m_delegate;
        delegate.finishLaunching();
        // The checks here are non-fatal because GoogleTest's fatal ones need a function returning
        // void; the test body looks for failures afterwards.
        EXPECT_TRUE(test::waitUntil([&] { return m_activity.operations().isEmpty(); }));
        QWidget* window = delegate.libraryWindow();
        EXPECT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
        delegate.captureScreenshot(CaptureService::Mode::display);
        EXPECT_TRUE(test::waitUntil([&] {
            // All of these must hold in the same poll: the model idle, one item stored, the
            // preview up and the library visible. Waiting for the preview matters because the next
            // step closes it.
            return !delegate.model().feedback().busy() && delegate.model().items().size() == 1 &&
                   delegate.captureIntake().preview().panel() != nullptr && window->isVisible();
        }));
        // Always in front, it would cover part of the windows opened next.
        delegate.captureIntake().preview().close();
        EXPECT_TRUE(test::waitUntil([&] { return delegate.captureIntake().preview().panel() == nullptr; }));
        return delegate;
    }

    // Declared before the settings store, so the home outlives the store whose file lies in it.
    test::InProcessHome m_home;
    ApplicationActivity m_activity;
    std::unique_ptr<SettingsStore> m_settings;
    PlatformServices m_platform;
    std::optional<test::WindowManager> m_manager;
    std::optional<test::TrayHost> m_tray;
    std::unique_ptr<AppDelegate> m_delegate;
};

TEST_P(WindowsOnScreenTest, TheScreenShowsWhatTheWindowDraws)
{
    const OnScreenCase& window = GetParam();
    AppDelegate& delegate = launchAndCapture();
    // Stops here if any wait during launch failed, since the cases assume a visible library with
    // one item.
    if (HasFailure())
        return;
    auto* library = delegate.libraryWindow()->findChild<LibraryWindow*>();
    ASSERT_NE(library, nullptr);
    Scene scene{.delegate = delegate, .library = *library, .other = nullptr};
    ASSERT_TRUE(window.prepare(scene));

    // Checked from a timer, which also runs inside a confirmation's own event loop: once the window is
    // shown, until the screen shows what it draws or the time is up; then the window is closed.
    std::optional<test::ScreenComparison> last;
    bool done = false;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    QTimer check;
    check.setInterval(50);
    // The deadline starts when the window is first found, so slow opening does not use up the ten
    // seconds for drawing. With a share of 0.03 on one tick the check runs again about 50 ms
    // later; at 0.008 it finishes. Past the deadline it finishes with whatever the last comparison
    // gave.
    QObject::connect(&check, &QTimer::timeout, [&] {
        QWidget* opened = window.find(scene);
        if (opened == nullptr || done)
            return;
        if (!deadline)
            deadline = std::chrono::steady_clock::now() + 10s;
        last = test::compareWithScreen(*opened);
        if (last->differingShare > 0.01 && std::chrono::steady_clock::now() < *deadline)
            return;
        // Set before closing, so a tick delivered while the window closes returns without
        // comparing again. Closing a confirmation also ends its event loop, which lets the opening
        // call return.
        done = true;
        check.stop();
        opened->close();
    });
    // Started before the opening call is queued, because that call may not return until the check
    // has closed the window.
    check.start();
    QTimer::singleShot(0, library, [&] { window.open(scene); });
    ASSERT_TRUE(test::waitUntil([&] { return done; })) << window.name << " was never shown";
    ASSERT_TRUE(last.has_value());
    // Tested before the share, so an unreadable screen is reported as such and not as a drawing
    // difference.
    ASSERT_FALSE(last->onScreen.isNull()) << "the screen could not be read";
    // Uses the same limit as the timer, so a window that matched in time passes and one stopped by
    // the deadline fails. A share of 0.034 is reported as 3.4% with the compared area.
    EXPECT_LE(last->differingShare, 0.01)
        << window.name << " at " << last->area.x() << "," << last->area.y() << " " << last->area.width()
        << "x" << last->area.height() << ": " << last->differingShare * 100 << "% of the pixels differ";
}

// The generator names each run after its case instead of its index, giving names that end in, for
// example, "/Viewer" and can be picked with a test filter.
INSTANTIATE_TEST_SUITE_P(AfterACapture, WindowsOnScreenTest, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessary
