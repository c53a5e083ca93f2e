/*
 * Runs the whole application delegate and presses its global capture shortcuts through the test X
 * server, checking that each one starts its own kind of capture. A press goes through the
 * registered shortcut to the capture service, and the outcome is read from the model: its items,
 * feedback status and error. The fixture points the home, data and configuration variables at a
 * temporary folder before the delegate is made and puts the old values back afterwards. The three
 * captures run one after another on one delegate, so each must be over before the next press.
 */
#include "app/shell/AppDelegate.h"

#include "app/capture/CapturePreviewTesting.h"
#include "app/capture/RegionSelector.h"
#include "app/capture/SelectionView.h"
#include "app/settings/ShortcutRegistry.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/PlatformServices.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <string>

namespace tessary {
namespace {

// The delegate's library and settings live in a temporary home for the test.
class AppDelegateCaptureShortcutsTest : public ::testing::Test {
protected:
    test::TemporaryFolder home;
    // Read while the fixture is being constructed, which is before SetUp replaces the variables;
    // TearDown needs these values.
    QByteArray previousHome = qgetenv("HOME");
    QByteArray previousData = qgetenv("XDG_DATA_HOME");
    QByteArray previousConfig = qgetenv("XDG_CONFIG_HOME");

    void SetUp() override
    {
        test::keepOffTheSessionBus();
        qputenv("HOME", home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", home.file(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home.file(QStringLiteral("config")).toLocal8Bit());
    }
    void TearDown() override
    {
        qputenv("HOME", previousHome);
        qputenv("XDG_DATA_HOME", previousData);
        qputenv("XDG_CONFIG_HOME", previousConfig);
    }
};

} // namespace

TEST_F(AppDelegateCaptureShortcutsTest, EachCaptureShortcutStartsItsModeOfCapture)
{
    // The path lies under the XDG_CONFIG_HOME set in SetUp. The combination is written before the
    // delegate exists, so it is there when the shortcuts are registered.
    SettingsStore settings(home.file(QStringLiteral("config/Tessary/defaults.json")));
    // The window capture has no default combination; the user recorded one.
    settings.setString(ShortcutRegistry::settingsKey(ShortcutName::captureWindow),
                       QStringLiteral("Ctrl+Alt+Shift+5"));
    ApplicationActivity activity;
    PlatformServices platform;
    AppDelegate delegate(settings, activity, platform);
    delegate.finishLaunching();
    LibraryModel& model = delegate.model();
    // Loading has to be finished first. Otherwise its work could be mistaken for that of a capture
    // in the checks below.
    ASSERT_TRUE(test::waitUntil([&] { return model.didLoad() && activity.operations().isEmpty(); }));

    // The display shortcut saves the screen.
    test::XServer::shared()->pressKeys(QStringLiteral("ctrl+alt+shift+3"));
    // A new item alone does not end the wait: the feedback must have stopped being busy too, so
    // that the status read next is the final one.
    ASSERT_TRUE(test::waitUntil([&] { return model.items().size() == 1 && !model.feedback().busy(); }));
    EXPECT_EQ(model.items().constFirst().captureSource->kind(), CaptureSource::Kind::display);
    EXPECT_EQ(model.feedback().status(), QStringLiteral("Saved & copied"));

    // The region shortcut shows the selection, which Escape cancels.
    test::XServer::shared()->pressKeys(QStringLiteral("ctrl+alt+shift+4"));
    ASSERT_TRUE(test::waitUntil(
        [&] { return delegate.captureIntake().captureService().regionSelector().panel() != nullptr; }));
    // The Escape goes straight to the panel as a Qt event, so it does not depend on which window
    // has the X focus.
    QTest::keyClick(delegate.captureIntake().captureService().regionSelector().panel(), Qt::Key_Escape);
    ASSERT_TRUE(test::waitUntil([&] { return !model.feedback().busy(); }));
    EXPECT_EQ(model.feedback().status(), QStringLiteral("Capture cancelled \u2022 nothing saved or copied"));

    // The recorded window shortcut asks for a window; no other program has one here.
    test::XServer::shared()->pressKeys(QStringLiteral("ctrl+alt+shift+5"));
    // This capture ends in an error and not in a status, so the error is what the test waits for
    // before reading it.
    ASSERT_TRUE(test::waitUntil([&] { return model.feedback().error().has_value(); }));
    EXPECT_EQ(*model.feedback().error(),
              QStringLiteral("No app windows are available to capture. Open a window in "
                             "another app, then try again."));
    // The one item is still the display capture: neither the cancelled region nor the failed
    // window capture added another.
    EXPECT_EQ(model.items().size(), 1);
}

} // namespace tessary
