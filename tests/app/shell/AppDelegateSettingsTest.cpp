/*
 * Starts the application's shell inside the test process, drives it through its menu, windows and
 * key presses, and checks the settings window, the quit flow and the settings file. Each test gets
 * a fresh home, store and shell from SetUp, and its body runs only once the operations begun at
 * launch have ended. The quit tests read the shared activity object to tell an accepted quit from
 * a refused one, and the last test compares the file itself with what the store holds.
 */
#include "app/settings/TessarySettingsView.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/InProcessHome.h"
#include "app/shell/StatusItem.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/PlatformServices.h"
#include "support/EventLoop.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace tessary {
namespace {

// The application's shell in this process, with its settings window.
class AppDelegateSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_settings = std::make_unique<SettingsStore>(m_home.settingsFile());
        m_delegate = std::make_unique<AppDelegate>(*m_settings, m_activity, m_platform);
        m_delegate->finishLaunching();
        // An open operation makes the shell refuse to quit, so a test that began too early could
        // see the refusal where it expects the quit flow.
        ASSERT_TRUE(test::waitUntil([&] { return m_activity.operations().isEmpty(); }));
    }

    // The shell goes first, while the settings, activity and platform it was built on still exist.
    void TearDown() override { m_delegate.reset(); }

    QAction* menuRow(const QString& title) const
    {
        for (QAction* action : m_delegate->statusItem()->menu().actions()) {
            if (action->text() == title)
                return action;
        }
        return nullptr;
    }

    test::InProcessHome m_home;
    ApplicationActivity m_activity;
    std::unique_ptr<SettingsStore> m_settings;
    PlatformServices m_platform;
    std::unique_ptr<AppDelegate> m_delegate;
};

TEST_F(AppDelegateSettingsTest, TheMenuAndTheLibrarySidebarRaiseTheOneSettingsWindow)
{
    QAction* row = menuRow(QStringLiteral("Settings\u2026"));
    ASSERT_NE(row, nullptr);
    row->trigger();
    QWidget* window = m_delegate->settingsWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(test::waitUntil([&] { return window->isVisible(); }));
    ASSERT_NE(window->findChild<TessarySettingsView*>(), nullptr);
    // Hidden first, so that being visible again below can only come from the sidebar's button.
    window->hide();

    auto* sidebarButton =
        m_delegate->libraryWindow()->findChild<QAbstractButton*>(QStringLiteral("sidebarSettings"));
    ASSERT_NE(sidebarButton, nullptr);
    sidebarButton->click();
    EXPECT_EQ(m_delegate->settingsWindow(), window);
    EXPECT_TRUE(window->isVisible());
    // The list below holds hidden windows too, so a second settings window would make this 2 even
    // if it was never shown.
    int settingsWindows = 0;
    for (const QWidget* widget : QApplication::topLevelWidgets())
        settingsWindows += widget->objectName() == QStringLiteral("Tessary.Settings") ? 1 : 0;
    EXPECT_EQ(settingsWindows, 1);
}

TEST_F(AppDelegateSettingsTest, ADevelopmentBuildLeavesTheUpdateRowDisabled)
{
    EXPECT_EQ(m_delegate->updates().status(), QStringLiteral("Updates are disabled in development builds."));
    QAction* row = menuRow(QStringLiteral("Check for Updates\u2026"));
    ASSERT_NE(row, nullptr);
    // The menu is not opened here, so the test asks for the check of its rows itself before it
    // reads the row's state.
    m_delegate->statusItem()->validate();
    EXPECT_FALSE(row->isEnabled());
}

TEST_F(AppDelegateSettingsTest, CtrlQInTheSettingsWindowStartsTheQuitFlowWhichDisablesTheWindow)
{
    m_delegate->showSettingsWindow();
    QWidget* window = m_delegate->settingsWindow();
    // Qt matches a window's shortcuts only while that window is active, so the key press has to
    // wait for it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* view = window->findChild<TessarySettingsView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isEnabled());
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([&] { return m_activity.isTerminating(); }));
    EXPECT_FALSE(view->isEnabled());
    EXPECT_FALSE(view->quitRow()->isEnabled());
    EXPECT_FALSE(view->sidebar()->isEnabled());
    // The quit task must be over before TearDown destroys the shell it belongs to.
    ASSERT_TRUE(test::waitUntil([&] { return !m_delegate->quitFlow().quitTaskRunning(); }));
}

TEST_F(AppDelegateSettingsTest, CtrlQWhileAnOperationRunsIsRefusedAndTheWindowStaysInUse)
{
    m_delegate->showSettingsWindow();
    QWidget* window = m_delegate->settingsWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    auto* view = window->findChild<TessarySettingsView*>();
    ASSERT_NE(view, nullptr);
    // This open operation is what both quit requests run into; its id is kept so that the test can
    // end it.
    const std::optional<QUuid> operation =
        m_activity.beginOperation(QString(ApplicationActivity::searchIndexRebuilding));
    ASSERT_TRUE(operation.has_value());

    QStringList alerts;
    QTimer answer;
    answer.setInterval(5);
    // Plays the user: every 5 ms it looks for a visible message box, notes its two texts joined by
    // a bar and clicks its first button. The timer starts before the key press because a modal box
    // may run its own event loop inside that press, before the test reaches its next line.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible())
            return;
        alerts.append(box->text() + QLatin1Char('|') + box->informativeText());
        box->buttons().first()->click();
    });
    answer.start();
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([&] { return alerts.size() == 1; }));
    EXPECT_EQ(alerts.last(),
              QStringLiteral("Tessary is still in use|Wait for the search index to finish rebuilding."));
    // Once the updater has announced an update, the refusal says when it installs.
    m_delegate->updates().noteUpdateAvailable(
        {.version = QStringLiteral("210"), .displayVersion = QStringLiteral("2.1")});
    QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(test::waitUntil([&] { return alerts.size() == 2; }));
    EXPECT_EQ(alerts.last(),
              QStringLiteral("Tessary is still in use|Wait for the search index to finish rebuilding. "
                             "Then quit or restart to install the update."));
    EXPECT_FALSE(m_activity.isTerminating());
    EXPECT_TRUE(view->isEnabled());
    m_activity.endOperation(*operation);
}

// A capture hides the library window and shows it again many times a session: the settings file, flushed to
// the disk at each write, is written again only when the window's frame has changed.
TEST_F(AppDelegateSettingsTest, HidingAWindowWritesItsFrameOnlyWhenTheFrameChanged)
{
    const QString key = QStringLiteral("windowFrame.Library");
    QWidget* window = m_delegate->libraryWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->hide();
    // Writes out anything still pending now, because a later write would remove the mark added
    // below.
    m_settings->flush();
    const QString kept = m_settings->stringValue(key);
    ASSERT_FALSE(kept.isEmpty());

    // A mark the store itself never writes: it stays only while nothing writes the file again.
    QFile file(m_home.settingsFile());
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write("\n\n"), 2);
    file.close();
    // Opens the file by name at each call, so it sees the current content even if a write has
    // replaced the file.
    const auto marked = [&] {
        QFile read(m_home.settingsFile());
        return read.open(QIODevice::ReadOnly) && read.readAll().endsWith("\n\n");
    };

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->hide();
    m_settings->flush();
    EXPECT_TRUE(marked());
    EXPECT_EQ(m_settings->stringValue(key), kept);

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // A window of 800 by 600, say, grows to 840 by 630. The wait below makes sure the new size
    // holds before the window is hidden and its frame kept.
    const QSize larger = window->size() + QSize(40, 30);
    window->resize(larger);
    ASSERT_TRUE(test::waitUntil([&] { return window->size() == larger; }));
    window->hide();
    m_settings->flush();
    EXPECT_FALSE(marked());
    EXPECT_NE(m_settings->stringValue(key), kept);
    // A second store reads the file from the start, which shows that the new frame is on the disk
    // and not just in the first store's memory.
    SettingsStore reread(m_home.settingsFile());
    EXPECT_EQ(reread.stringValue(key), m_settings->stringValue(key));
}

} // namespace
} // namespace tessary
