#include "app/shell/AppDelegate.h"

#include "app/shell/StatusItem.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "support/EventLoop.h"
#include "support/TemporaryFolder.h"
#include "support/XServer.h"

#include <QLabel>
#include <QProcess>
#include <gtest/gtest.h>

namespace tessary {
namespace {

// The application's shell in this process, its folders in a temporary home on the tests' X server.
class AppDelegateTrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
            m_saved.emplace_back(name, qgetenv(name));
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_home.file(QStringLiteral("data")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", m_home.file(QStringLiteral("config")).toLocal8Bit());
        m_settings =
            std::make_unique<SettingsStore>(m_home.file(QStringLiteral("config/Tessary/defaults.json")));
    }

    void TearDown() override
    {
        m_delegate.reset();
        for (const auto& [name, value] : m_saved)
            qputenv(name, value);
    }

    AppDelegate& launch()
    {
        m_delegate = std::make_unique<AppDelegate>(*m_settings, m_activity);
        m_delegate->finishLaunching();
        // The library has finished opening.
        EXPECT_TRUE(test::waitUntil([&] { return m_activity.operations().isEmpty(); }));
        return *m_delegate;
    }

    static QLabel* noTrayNote(const AppDelegate& delegate)
    {
        return delegate.libraryWindow()->findChild<QLabel*>(QStringLiteral("noTrayNote"));
    }

    test::TemporaryFolder m_home;
    std::vector<std::pair<const char*, QByteArray>> m_saved;
    ApplicationActivity m_activity;
    std::unique_ptr<SettingsStore> m_settings;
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

    const QPoint centre = delegate.libraryWindow()->mapToGlobal(delegate.libraryWindow()->rect().center());
    QProcess click;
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
    const test::TrayHost tray(*test::XServer::shared());
    ASSERT_TRUE(test::waitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    AppDelegate& delegate = launch();
    EXPECT_EQ(noTrayNote(delegate), nullptr);
    EXPECT_TRUE(delegate.statusItem()->icon().isVisible());
    EXPECT_EQ(delegate.libraryWindow()->contextMenuPolicy(), Qt::DefaultContextMenu);
}

} // namespace
} // namespace tessary
