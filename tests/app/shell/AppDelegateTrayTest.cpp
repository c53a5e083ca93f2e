/*
 * Runs the shell on the tests' X server with and without a system tray, and checks where the menu
 * is offered, which icon the windows carry and what captures do to the tray icon and the window
 * order. A test prepares its tray or window manager first and then calls launch(), so the shell
 * finds the desktop ready. Clicks go through xdotool and stacking is read back from the X server,
 * which covers more than Qt's own view of its windows.
 */
#include "app/shell/AppDelegate.h"

#include "app/shell/InProcessHome.h"
#include "app/shell/StatusItem.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/PlatformServices.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11Fixture.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QApplication>
#include <QLabel>
#include <QProcess>
#include <gtest/gtest.h>

namespace tessary {
namespace {

// The application's shell in this process, its folders in a temporary home on the tests' X server.
class AppDelegateTrayTest : public ::testing::Test {
protected:
    // Only the store is made here; the shell waits for launch() so that a test can decide about
    // the tray beforehand.
    void SetUp() override { m_settings = std::make_unique<SettingsStore>(m_home.settingsFile()); }

    void TearDown() override { m_delegate.reset(); }

    // The fixture keeps ownership, so the reference holds until TearDown or another call. The wait
    // uses EXPECT because gtest's ASSERT works only in functions that return void.
    AppDelegate& launch()
    {
        m_delegate = std::make_unique<AppDelegate>(*m_settings, m_activity, m_platform);
        m_delegate->finishLaunching();
        // The library has finished opening.
        EXPECT_TRUE(test::waitUntil([&] { return m_activity.operations().isEmpty(); }));
        return *m_delegate;
    }

    static QLabel* noTrayNote(const AppDelegate& delegate)
    {
        return delegate.libraryWindow()->findChild<QLabel*>(QStringLiteral("noTrayNote"));
    }

    test::InProcessHome m_home;
    ApplicationActivity m_activity;
    std::unique_ptr<SettingsStore> m_settings;
    PlatformServices m_platform;
    std::unique_ptr<AppDelegate> m_delegate;
};

TEST_F(AppDelegateTrayTest, WithoutATrayTheLibraryWindowSaysWhereTheMenuIsAndOffersIt)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    AppDelegate& delegate = launch();
    const QLabel* note = noTrayNote(delegate);
    ASSERT_NE(note, nullptr);
    EXPECT_EQ(note->text(),
              QStringLiteral("No system tray is available: right-click this window for Tessary's menu."));
    ASSERT_TRUE(test::waitUntil([&] { return delegate.libraryWindow()->isVisible(); }));

    // xdotool takes screen coordinates, so the middle of the window is mapped from the window's
    // own; button 3 is the right one.
    const QPoint centre = delegate.libraryWindow()->mapToGlobal(delegate.libraryWindow()->rect().center());
    QProcess click;
    // The tool is a separate program and needs the environment of the tests' server to reach the
    // same screen.
    click.setProcessEnvironment(test::XServer::shared()->processEnvironment());
    click.start(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                 QStringLiteral("click"), QStringLiteral("3")});
    ASSERT_TRUE(click.waitForFinished());
    QMenu& menu = delegate.statusItem()->menu();
    ASSERT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
    EXPECT_EQ(menu.actions().last()->text(), QStringLiteral("Quit Tessary"));
    EXPECT_TRUE(menu.actions().last()->isEnabled());
    menu.close();
}

TEST_F(AppDelegateTrayTest, UnderATrayTheLibraryWindowStaysEmptyAndTheIconIsShown)
{
    // Stays until the end of the test, and the shell is launched only after Qt has noticed it.
    const test::TrayHost tray(*test::XServer::shared());
    ASSERT_TRUE(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    AppDelegate& delegate = launch();
    EXPECT_EQ(noTrayNote(delegate), nullptr);
    EXPECT_TRUE(delegate.statusItem()->icon().isVisible());
    EXPECT_EQ(delegate.libraryWindow()->contextMenuPolicy(), Qt::DefaultContextMenu);
}

TEST_F(AppDelegateTrayTest, TheLibraryAndSettingsWindowsCarryTheApplicationsIcon)
{
    AppDelegate& delegate = launch();
    delegate.showLibraryWindow();
    delegate.showSettingsWindow();
    for (const QWidget* window : {delegate.libraryWindow(), delegate.settingsWindow()}) {
        ASSERT_NE(window, nullptr);
        SCOPED_TRACE(window->objectName().toStdString());
        const QIcon icon = window->windowIcon();
        ASSERT_FALSE(icon.isNull());
        const QImage picture = icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        // A null check alone would pass a fully transparent icon, so pixels with some opacity are
        // counted: of 32 by 32, more than 512 must be drawn. The total comes from the picture's
        // own size, as the pixmap may differ from the size asked for.
        int drawn = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x)
                drawn += qAlpha(picture.pixel(x, y)) > 0 ? 1 : 0;
        }
        EXPECT_GT(drawn, picture.width() * picture.height() / 2) << "a picture, not an empty square";
    }
}

// The tray icon is a top-level widget of Qt's own that the tray host embeds in its panel.
QWidget* trayIconWidget()
{
    // The class is private to Qt, so it is found by its name; null means that there is no icon
    // yet, and the test polls for it.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys"))
            return widget;
    }
    return nullptr;
}

// Gives the position in a list that runs front to back, so a smaller number is nearer the front;
// -1 means the window is not listed.
qsizetype placeOf(const QList<ScreenWindow>& windows, WindowId id)
{
    for (qsizetype i = 0; i < windows.size(); ++i) {
        if (windows[i].id == id)
            return i;
    }
    return -1;
}

TEST_F(AppDelegateTrayTest, CapturesLeaveTheTrayIconInItsPanelAndOurWindowBehindTheOneThatCoveredIt)
{
    test::XServer& server = *test::XServer::shared();
    const test::WindowManager manager(server);
    const test::TrayHost tray(server);
    ASSERT_TRUE(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    AppDelegate& delegate = launch();
    QWidget* library = delegate.libraryWindow();
    QWidget* icon = nullptr;
    ASSERT_TRUE(test::waitUntil([&] {
        // Kept from the last poll: the loop below compares later icons with this pointer to see
        // that it was not replaced.
        icon = trayIconWidget();
        return library->isVisible() && icon != nullptr && icon->isVisible();
    }));
    const X11Capture x11 = openX11Capture(server.display());
    // Asks the X side about the window, since isVisible() gives just Qt's own state.
    const auto viewable = [&](QWidget* widget) {
        return x11.windows->anyViewable({WindowId(widget->winId())});
    };
    ASSERT_TRUE(test::waitUntil([&] { return viewable(icon); }));
    const QSize iconSize = icon->size();

    // Another application's window, in front of the library window.
    test::XClient other(server.display());
    const xcb_window_t cover = other.createWindow({.geometry = QRect(200, 150, 320, 240), .title = "Cover"});
    other.activate(cover);
    const WindowId libraryID = WindowId(library->winId());
    // Both windows must be listed before their places are compared: a missing cover at -1 would
    // otherwise count as in front of the library at 0.
    const auto coverIsInFront = [&] {
        const QList<ScreenWindow> windows = x11.windows->windowsFrontToBack();
        const qsizetype coverAt = placeOf(windows, cover);
        const qsizetype libraryAt = placeOf(windows, libraryID);
        return coverAt >= 0 && libraryAt >= 0 && coverAt < libraryAt;
    };
    ASSERT_TRUE(test::waitUntil(coverIsInFront));
    const QPoint libraryPlace = library->geometry().topLeft();

    for (int capture = 1; capture <= 3; ++capture) {
        // Read anew in each round: from an empty library it goes 0, 1, 2, and a round is over at
        // one more.
        const int saved = int(delegate.model().items().size());
        delegate.captureScreenshot(CaptureService::Mode::display);
        // Not being busy is not enough, as that may also hold before the capture begins; the new
        // item shows that it ran.
        ASSERT_TRUE(test::waitUntil([&] {
            return !delegate.model().feedback().busy() && int(delegate.model().items().size()) == saved + 1;
        })) << "capture "
            << capture;
        EXPECT_EQ(delegate.model().feedback().status(), QStringLiteral("Saved & copied"))
            << "capture " << capture;
        // The window is off the screen during the capture, so its place is judged only when Qt and
        // the X server both show it again.
        ASSERT_TRUE(test::waitUntil([&] { return library->isVisible() && viewable(library); }));
        EXPECT_TRUE(test::waitUntil(coverIsInFront, std::chrono::seconds(10)))
            << "capture " << capture << ": the library window came forward";
        EXPECT_EQ(library->geometry().topLeft(), libraryPlace) << "capture " << capture;
        // Coming back must not take the focus from the other program either.
        EXPECT_EQ(x11.windows->activeWindow(), std::optional<WindowId>(cover)) << "capture " << capture;
        EXPECT_EQ(trayIconWidget(), icon);
        EXPECT_TRUE(icon->isVisible()) << "capture " << capture;
        EXPECT_TRUE(viewable(icon)) << "capture " << capture;
        EXPECT_EQ(icon->size(), iconSize) << "capture " << capture;
    }

    // The icon still answers: a right click opens its menu.
    const QPoint centre = icon->mapToGlobal(icon->rect().center());
    QProcess click;
    click.setProcessEnvironment(server.processEnvironment());
    click.start(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
                 QStringLiteral("click"), QStringLiteral("3")});
    ASSERT_TRUE(click.waitForFinished());
    QMenu& menu = delegate.statusItem()->menu();
    EXPECT_TRUE(test::waitUntil([&] { return menu.isVisible(); }));
    menu.close();
}

} // namespace
} // namespace tessary
