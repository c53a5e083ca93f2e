#include "platform/PlatformServices.h"

#include "platform/portal/PortalError.h"
#include "platform/portal/ScreenCastError.h"
#include "platform/x11/X11Error.h"
#include "support/FakeGlobalShortcutsPortal.h"
#include "support/HotKeyAnswer.h"
#include "support/WaylandSession.h"
#include "support/XServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessary {
namespace {

const KeyCombination kCombination{Qt::Key_4, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier};

// A display no server runs (a stopped server's number may be taken again by another test meanwhile).
const QString kGoneDisplay = QStringLiteral(":59998");

// The message a call threw, or nothing when it returned.
std::optional<QString> thrownMessage(const std::function<void()>& call)
{
    try {
        call();
    } catch (const X11Error& error) {
        EXPECT_EQ(error.code(), X11Error::Code::unavailable);
        return error.message();
    }
    return std::nullopt;
}

TEST(PlatformServicesTest, WithoutADisplayCaptureSaysWhyAndNothingElseFails)
{
    PlatformServices platform(PlatformServices::Parts{.display = kGoneDisplay});
    const std::optional<QString> reason = X11Error(X11Error::Code::unavailable).message();
    const struct {
        const char* label;
        std::function<void()> call;
    } uses[] = {
        {"checking the screen", [&] { platform.screen().checkAvailable(); }},
        {"listing the displays", [&] { platform.screen().displays(); }},
        {"grabbing an area", [&] { platform.screen().grabArea(QRect(0, 0, 10, 10)); }},
        {"grabbing a window", [&] { platform.screen().grabWindow(1); }},
        {"listing the windows", [&] { platform.windows().windowsFrontToBack(); }},
        {"finding top levels", [&] { platform.windows().topLevelsOf({1}); }},
        {"asking what is viewable", [&] { platform.windows().anyViewable({1}); }},
        {"putting a window behind another", [&] { platform.windows().placeBehind(1, 2); }},
        {"putting a window in front of another", [&] { platform.windows().placeInFront(1, 2); }},
    };
    for (const auto& use : uses)
        EXPECT_EQ(thrownMessage(use.call), reason) << use.label;

    // What the capture service asks while it waits for a request has a quiet answer.
    EXPECT_EQ(platform.windows().activeWindow(), std::nullopt);
    EXPECT_EQ(thrownMessage([&] { platform.windows().watchActiveWindow([] {}); }), std::nullopt);
    // No shortcut can be had, and the program runs on without any.
    EXPECT_EQ(test::addAndWait(platform.hotKeys(), 1, kCombination),
              GlobalHotKeys::Registration::unsupported);
    platform.hotKeys().remove(1);
}

TEST(PlatformServicesTest, OnADisplayThePartsAreTheSessionsOwn)
{
    test::XServer& server = *test::XServer::shared();
    PlatformServices platform(PlatformServices::Parts{.display = server.display()});
    EXPECT_NO_THROW(platform.screen().checkAvailable());
    const QList<ScreenDisplay> displays = platform.screen().displays();
    ASSERT_EQ(displays.size(), 1);
    EXPECT_EQ(displays.first().geometry, QRect(0, 0, server.width(), server.height()));
    EXPECT_EQ(platform.screen().grabArea(QRect(0, 0, 8, 8)).size(), QSize(8, 8));

    // Its shortcuts are real grabs on that display: another program's set finds the combination taken.
    ASSERT_EQ(test::addAndWait(platform.hotKeys(), 1, kCombination), GlobalHotKeys::Registration::registered);
    PlatformServices otherProgram(PlatformServices::Parts{.display = server.display()});
    EXPECT_EQ(test::addAndWait(otherProgram.hotKeys(), 1, kCombination), GlobalHotKeys::Registration::taken);
    platform.hotKeys().remove(1);
    EXPECT_EQ(test::addAndWait(otherProgram.hotKeys(), 1, kCombination),
              GlobalHotKeys::Registration::registered);
    otherProgram.hotKeys().remove(1);
}

// A screen that has every display it is asked for.
class OneDisplayScreen final : public ScreenGrabber {
public:
    QList<ScreenDisplay> displays() override
    {
        ScreenDisplay display;
        display.name = QStringLiteral("given");
        return {display};
    }
    QImage grabArea(const QRect&) override { return {}; }
    std::optional<QImage> grabWindow(WindowId) override { return std::nullopt; }
};

TEST(PlatformServicesTest, AGivenPartStaysWhenTheOthersAreMadeForTheSession)
{
    auto given = std::make_unique<OneDisplayScreen>();
    ScreenGrabber* screen = given.get();
    PlatformServices platform(
        PlatformServices::Parts{.display = test::XServer::shared()->display(), .screen = std::move(given)});
    // The window list comes from the session's display, opened together with a screen it then drops.
    EXPECT_NO_THROW(platform.windows().windowsFrontToBack());
    EXPECT_EQ(&platform.screen(), screen);
    EXPECT_EQ(platform.screen().displays().first().name, QStringLiteral("given"));
}

// Environment variables set for one test and put back as they were.
class EnvironmentChange {
public:
    EnvironmentChange(std::initializer_list<std::pair<const char*, QByteArray>> values)
    {
        for (const auto& [name, value] : values) {
            m_previous.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name))
                                                                          : std::nullopt);
            qputenv(name, value);
        }
    }
    ~EnvironmentChange()
    {
        for (const auto& [name, value] : m_previous) {
            if (value)
                qputenv(name, *value);
            else
                qunsetenv(name);
        }
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_previous;
};

TEST(PlatformServicesTest, AWaylandSessionReadsTheScreenThroughThePortalThoughAnXServerIsReachable)
{
    const test::RestrictedBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    // XWayland's display answers, but the session is Wayland: its grabs would see no native window.
    const EnvironmentChange wayland{{"XDG_SESSION_TYPE", "wayland"},
                                    {"DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8()}};
    PlatformServices platform(PlatformServices::Parts{
        .display = test::XServer::shared()->display(),
        .imageDecoder = [](QByteArrayView) { return QImage(); },
    });
    try {
        platform.screen().checkAvailable();
        ADD_FAILURE() << "the X server's screen was taken";
    } catch (const PortalError& error) {
        EXPECT_EQ(error.code(), PortalError::Code::unavailable);
    }
    // The compositor owns the windows: none are listed, and every one is drawn by it.
    EXPECT_TRUE(platform.windows().windowsFrontToBack().isEmpty());
    EXPECT_TRUE(platform.windows().compositingManagerRunning());
    // Key grabs through XWayland would only hear XWayland's windows.
    EXPECT_EQ(test::addAndWait(platform.hotKeys(), 1, kCombination),
              GlobalHotKeys::Registration::unsupported);
    // Nor is the screen recorded through XWayland: it is the portal's to share, and none answers here.
    EXPECT_TRUE(platform.screenStreams().desktopChooses());
    try {
        platform.screenStreams().start(
            ScreenStreamSettings{.area = QRect(0, 0, 64, 64)}, [](const QImage&, auto) {},
            [](const QString&) {});
        ADD_FAILURE() << "the X server's screen was recorded";
    } catch (const ScreenCastError& error) {
        EXPECT_EQ(error.code(), ScreenCastError::Code::unavailable);
    }
}

TEST(PlatformServicesTest, AWaylandSessionWhosePortalOffersShortcutsBindsThemThroughIt)
{
    const test::RestrictedBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    const test::FakeGlobalShortcutsPortal portal(bus.address(), {});
    const EnvironmentChange wayland{{"XDG_SESSION_TYPE", "wayland"},
                                    {"DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8()}};
    // A connection an earlier case left to another bus is not this session's.
    QDBusConnection::disconnectFromBus(QStringLiteral("tessary-shortcuts"));
    {
        PlatformServices platform(PlatformServices::Parts{.display = test::XServer::shared()->display()});
        EXPECT_TRUE(platform.hotKeys().offered());
        EXPECT_EQ(test::addAndWait(platform.hotKeys(), 1, kCombination),
                  GlobalHotKeys::Registration::registered);
        ASSERT_EQ(portal.binds().size(), 1);
        EXPECT_EQ(portal.binds()[0].value(0).properties.value(QStringLiteral("preferred_trigger")).toString(),
                  QStringLiteral("CTRL+ALT+SHIFT+4"));
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("tessary-shortcuts"));
}

} // namespace
} // namespace tessary
