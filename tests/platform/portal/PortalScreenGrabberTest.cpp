/*
 * Takes screenshots through the desktop portal on a live Wayland compositor and compares their
 * pixels with colours the tests put there. The parameterized cases at the top need no compositor:
 * they decide from a few environment variables whether a session is Wayland or X11. The fixture
 * cases share one compositor session and hand the grabber its bus connection and decoder, so a
 * failing decoder or a bus without a portal can take the real one's place. Areas and displays use
 * one coordinate system, the pixels of the portal's image, which differ from the layout's units
 * once an output is scaled.
 */
#include "platform/portal/PortalScreenGrabber.h"
#include "core/image/ImageCodec.h"
#include "platform/portal/DesktopSession.h"
#include "platform/portal/PortalError.h"
#include "support/EventLoop.h"
#include "support/WaylandSession.h"

#include <QDBusConnection>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>

namespace tessary {
namespace {

using test::ColourWindow;
using test::RestrictedBus;
using test::WaylandSession;

// The portal's wlr backend writes every screenshot here before handing it over.
const QString kPortalFile = QStringLiteral("/tmp/out.png");

QImage decode(QByteArrayView bytes)
{
    return ImageCodec::decode(bytes);
}

// An empty string stands for a variable that is not set at all, not for one set to nothing: the
// test inserts only the non-empty ones.
struct SessionCase {
    const char* type;
    const char* waylandDisplay;
    const char* x11Display;
    DesktopSession expected;
};

class DesktopSessionTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(DesktopSessionTest, FollowsTheSessionNotTheReachableDisplays)
{
    const SessionCase& c = GetParam();
    // Starts empty instead of from the system's environment, so the variables of the session that
    // runs the tests cannot take part in the decision.
    QProcessEnvironment environment;
    if (*c.type != '\0')
        environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QString::fromLatin1(c.type));
    if (*c.waylandDisplay != '\0')
        environment.insert(QStringLiteral("WAYLAND_DISPLAY"), QString::fromLatin1(c.waylandDisplay));
    if (*c.x11Display != '\0')
        environment.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(c.x11Display));
    EXPECT_EQ(desktopSession(environment), c.expected);
}

// In these rows a type of wayland or x11 decides by itself, and wayland also counts with a capital
// letter. With no type, or tty, a Wayland display wins over an X11 one, and with no display at all
// the answer is x11.
INSTANTIATE_TEST_SUITE_P(
    Environments, DesktopSessionTest,
    ::testing::Values(
        // XWayland's display does not make a Wayland session an X11 one.
        SessionCase{"wayland", "wayland-0", ":0", DesktopSession::wayland},
        SessionCase{"wayland", "", "", DesktopSession::wayland},
        SessionCase{"Wayland", "", ":1", DesktopSession::wayland},
        // Started without the session type (a terminal that lost it, a service): the display decides.
        SessionCase{"", "wayland-1", ":0", DesktopSession::wayland},
        SessionCase{"tty", "wayland-1", "", DesktopSession::wayland},
        SessionCase{"x11", "", ":0", DesktopSession::x11},
        // A nested compositor inside an X11 session: this program's windows live on the X server.
        SessionCase{"x11", "wayland-1", ":0", DesktopSession::x11},
        SessionCase{"", "", ":0", DesktopSession::x11}, SessionCase{"", "", "", DesktopSession::x11}));

class PortalScreenGrabberTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = WaylandSession::shared();
        // A fatal failure in SetUp keeps the test body from running, which is why the tests use
        // session without checking it again.
        ASSERT_NE(session, nullptr) << "this executable runs on the shared Wayland session";
    }

    WaylandSession* session = nullptr;
};

TEST_F(PortalScreenGrabberTest, DisplaysAreTheCompositorsOutputsInPortalPixels)
{
    PortalScreenGrabber grabber(PortalScreenshot::sessionConnection(), decode);
    const QList<ScreenDisplay> displays = grabber.displays();
    // Has to hold before displays[0] is read below, so it ends the test when it fails.
    ASSERT_EQ(displays.size(), 1);
    EXPECT_EQ(displays[0].name, QStringLiteral("HEADLESS-1"));
    EXPECT_EQ(displays[0].geometry, QRect(0, 0, 1920, 1080));
    EXPECT_TRUE(displays[0].primary);
}

TEST_F(PortalScreenGrabberTest, GrabsTheDesktopWithAnotherProgramsWindowAndRemovesThePortalsFile)
{
    const QColor windowColour(0xe0, 0x40, 0x20);
    // The last pixel inside is 300 + 400 - 1 = 699 across and 200 + 240 - 1 = 439 down, which is
    // what bottomRight() gives.
    const QRect frame(300, 200, 400, 240);
    const ColourWindow window(*session, windowColour, frame);
    PortalScreenGrabber grabber(PortalScreenshot::sessionConnection(), decode);
    ASSERT_NO_THROW(grabber.checkAvailable());

    const QImage whole = grabber.grabArea(QRect(0, 0, 1920, 1080));
    ASSERT_EQ(whole.size(), QSize(1920, 1080));
    // Without an alpha channel pixel() reports every pixel as opaque, so whole QRgb values can be
    // compared with the colours' rgb() below.
    EXPECT_FALSE(whole.hasAlphaChannel());
    const QRgb background = session->options().background.rgb();
    // Two far corners of the screen and the pixels diagonally next to the window, (299, 199) and
    // (700, 440). With the points inside it, checked next, they pin the window's corners to the
    // exact pixel.
    for (const QPoint& point : {QPoint(0, 0), QPoint(1919, 1079), frame.topLeft() - QPoint(1, 1),
                                frame.bottomRight() + QPoint(1, 1)})
        EXPECT_EQ(whole.pixel(point), background) << point.x() << "," << point.y();
    for (const QPoint& point : {frame.topLeft(), frame.center(), frame.bottomRight()})
        EXPECT_EQ(whole.pixel(point), windowColour.rgb()) << point.x() << "," << point.y();
    // Its pixels stay nowhere after the grab.
    EXPECT_FALSE(QFile::exists(kPortalFile));

    // An area is cut from the same picture: the window's corner lands where the area puts it.
    const QImage area = grabber.grabArea(QRect(250, 150, 100, 80));
    ASSERT_EQ(area.size(), QSize(100, 80));
    // The window's corner (300, 200) is (50, 50) in an area that starts at (250, 150), so (49, 49)
    // is still background. The area's last pixel (99, 79) is (349, 229) on the screen, well inside
    // the window.
    EXPECT_EQ(area.pixel(49, 49), background);
    EXPECT_EQ(area.pixel(50, 50), windowColour.rgb());
    EXPECT_EQ(area.pixel(99, 79), windowColour.rgb());
    EXPECT_FALSE(QFile::exists(kPortalFile));
}

TEST_F(PortalScreenGrabberTest, AnAreaOutsideTheScreenIsRefused)
{
    PortalScreenGrabber grabber(PortalScreenshot::sessionConnection(), decode);
    // 1900 + 40 = 1940 passes the 1920 pixels of the screen by 20: an area that is only partly
    // outside is refused, not clipped.
    EXPECT_THROW(grabber.grabArea(QRect(1900, 0, 40, 40)), PortalError);
    // A default QRect has no width or height. It is an error too, not a request for an empty
    // image.
    EXPECT_THROW(grabber.grabArea(QRect()), PortalError);
}

TEST_F(PortalScreenGrabberTest, AFileThatDoesNotDecodeIsRemovedAndReportedAsUnreadable)
{
    // Throws something other than a PortalError, and the catch below takes nothing else: the
    // grabber must turn a decoder's exception into its own error, or the test fails.
    const auto refuse = [](QByteArrayView) -> QImage { throw std::runtime_error("incomplete"); };
    PortalScreenGrabber grabber(PortalScreenshot::sessionConnection(), refuse);
    try {
        grabber.grabArea(QRect(0, 0, 10, 10));
        FAIL() << "a refused file made an image";
    } catch (const PortalError& error) {
        EXPECT_EQ(error.code(), PortalError::Code::unreadable);
    }
    EXPECT_FALSE(QFile::exists(kPortalFile));
}

TEST_F(PortalScreenGrabberTest, WithoutAPortalEveryUseSaysWhatIsMissing)
{
    const RestrictedBus bare;
    // The portal itself, without a backend for its screenshots.
    const RestrictedBus portalAlone({QStringLiteral("org.freedesktop.portal.Desktop")});
    ASSERT_FALSE(bare.address().isEmpty());
    ASSERT_FALSE(portalAlone.address().isEmpty());
    const struct {
        const char* name;
        QString address;
    } cases[] = {
        {"bus without a portal", bare.address()},
        {"portal without a screenshot backend", portalAlone.address()},
        {"no bus at all", QStringLiteral("unix:path=/nonexistent/bus")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays outside the try blocks because making a grabber does not fail, only using it does.
        // Even for the path where no bus listens, connectToBus returns an unconnected connection
        // instead of throwing. The case's name also names the connection, so each case gets its
        // own.
        PortalScreenGrabber grabber(QDBusConnection::connectToBus(c.address, QString::fromLatin1(c.name)),
                                    decode, PortalScreenshot::Timeouts{.call = std::chrono::seconds(20)});
        try {
            grabber.checkAvailable();
            // Not fatal, so the grab below is still tried on the same bus when this check fails.
            ADD_FAILURE() << "available without a portal";
        } catch (const PortalError& error) {
            EXPECT_EQ(error.code(), PortalError::Code::unavailable);
            EXPECT_TRUE(error.message().contains(QStringLiteral("desktop portal")));
        }
        try {
            grabber.grabArea(QRect(0, 0, 10, 10));
            ADD_FAILURE() << "grabbed without a portal";
        } catch (const PortalError& error) {
            EXPECT_EQ(error.code(), PortalError::Code::unavailable);
        }
        // Qt keeps a named connection in a list of its own until it is dropped by name; the end of
        // the grabber's scope does not remove it.
        QDBusConnection::disconnectFromBus(QString::fromLatin1(c.name));
    }
}

// Changes the shared desktop's outputs: a suite of its own, so its process has the desktop to itself.
class PortalOutputLayoutTest : public PortalScreenGrabberTest {};

TEST_F(PortalOutputLayoutTest, EachOutputIsCutFromThePortalImageAtTheLargestScale)
{
    const QColor second(0x20, 0xa0, 0x40);
    session->command({QStringLiteral("create_output")});
    // 960 is where the first output ends after the next command: 1920 pixels at scale 2 take 1920
    // / 2 = 960 units of the layout.
    session->command({QStringLiteral("output HEADLESS-2 resolution 800x600 position 960 0 bg %1 solid_color")
                          .arg(second.name())});
    // The first output at scale 2 is 960 x 540 in the layout; the portal shows the layout at scale 2.
    session->command({QStringLiteral("output HEADLESS-1 scale 2")});
    // Qt hears of changed outputs through events from the compositor, so the layout is waited for
    // instead of being read once.
    const auto laidOut = [] {
        const QList<QScreen*> screens = QGuiApplication::screens();
        return screens.size() == 2 && screens[0]->devicePixelRatio() == 2 &&
               screens[0]->geometry() == QRect(0, 0, 960, 540) &&
               screens[1]->geometry() == QRect(960, 0, 800, 600);
    };
    ASSERT_TRUE(test::waitUntil(laidOut, std::chrono::seconds(20)));
    // Until the background program has drawn both outputs at their scales the compositor shows its grey.
    const QRgb first = session->options().background.rgb();
    // The layout is 960 + 800 = 1760 wide and 600 high, the taller output deciding, which at scale
    // 2 makes 3520 x 1200. The columns 1910 and 1930 lie on either side of the border between the
    // outputs at 960 x 2 = 1920.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const QImage shown = session->screenshot();
            return shown.size() == QSize(3520, 1200) && shown.pixel(10, 10) == first &&
                   shown.pixel(1910, 1070) == first && shown.pixel(1930, 10) == second.rgb() &&
                   shown.pixel(3510, 1190) == second.rgb();
        },
        std::chrono::seconds(20)));

    PortalScreenGrabber grabber(PortalScreenshot::sessionConnection(), decode);
    QList<ScreenDisplay> displays = grabber.displays();
    // Sorted by name so that the indexes below do not depend on the order in which the displays
    // are listed.
    std::sort(displays.begin(), displays.end(),
              [](const ScreenDisplay& a, const ScreenDisplay& b) { return a.name < b.name; });
    ASSERT_EQ(displays.size(), 2);
    EXPECT_EQ(displays[0].name, QStringLiteral("HEADLESS-1"));
    EXPECT_EQ(displays[0].geometry, QRect(0, 0, 1920, 1080));
    EXPECT_EQ(displays[1].name, QStringLiteral("HEADLESS-2"));
    // Starts at 960 x 2 = 1920 and measures 800 x 2 by 600 x 2, although the output's own
    // resolution is 800 x 600: the largest scale applies to every output in the portal's image.
    EXPECT_EQ(displays[1].geometry, QRect(1920, 0, 1600, 1200));

    // The rows refer to the elements of displays, so the list has to stay unchanged until the loop
    // is over.
    const struct {
        const ScreenDisplay& display;
        QRgb colour;
    } expected[] = {{displays[0], first}, {displays[1], second.rgb()}};
    for (const auto& each : expected) {
        SCOPED_TRACE(each.display.name.toStdString());
        // The geometry goes back to the grabber just as displays() gave it, which works only while
        // both use the same pixels.
        const QImage image = grabber.grabArea(each.display.geometry);
        ASSERT_EQ(image.size(), each.display.geometry.size());
        for (const QPoint& point : {QPoint(0, 0), image.rect().center(), image.rect().bottomRight()})
            EXPECT_EQ(image.pixel(point), each.colour) << point.x() << "," << point.y();
    }
}

} // namespace
} // namespace tessary
