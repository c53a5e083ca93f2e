#include "platform/x11/SharedImageSegment.h"
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11Error.h"
#include "platform/x11/X11Fixture.h"
#include "support/XServer.h"

#include <QFile>
#include <QProcess>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace tessary::test {
namespace {

// Segments of this process that the system still holds.
int segmentsOfThisProcess()
{
    QFile table(QStringLiteral("/proc/sysvipc/shm"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    table.readLine(); // column names
    int count = 0;
    while (!table.atEnd()) {
        const QList<QByteArray> columns = table.readLine().simplified().split(' ');
        // key shmid perms size cpid ...
        if (columns.size() > 4 && columns[4].toLongLong() == ::getpid())
            ++count;
    }
    return count;
}

TEST(X11ScreenGrabberTest, GrabsExactlyTheScreensPixelsWithoutThePointer)
{
    const XServer server(XServer::Options{.width = 640, .height = 480});
    XClient client(server.display());
    const QImage pattern = testPattern(QSize(640, 480));
    client.setRootBackground(pattern);
    // The pointer rests inside both grabbed areas.
    xcb_warp_pointer(client.connection(), XCB_WINDOW_NONE, client.root(), 0, 0, 0, 0, 100, 100);
    client.sync();

    const X11Capture capture = openX11Capture(server.display());
    const QList<ScreenDisplay> displays = capture.grabber->displays();
    ASSERT_EQ(displays.size(), 1);
    EXPECT_EQ(displays[0].geometry, QRect(0, 0, 640, 480));

    const QImage whole = capture.grabber->grabArea(QRect(0, 0, 640, 480));
    EXPECT_EQ(whole.format(), QImage::Format_RGB32);
    EXPECT_EQ(firstDifference(whole, pattern), QString());
    const QRect area(90, 95, 31, 17);
    EXPECT_EQ(firstDifference(capture.grabber->grabArea(area), pattern.copy(area)), QString());
}

TEST(X11ScreenGrabberTest, AnAreaOutsideTheScreenIsRefused)
{
    const XServer server(XServer::Options{.width = 320, .height = 200});
    const X11Capture capture = openX11Capture(server.display());
    for (const QRect& area : {QRect(300, 0, 40, 10), QRect(0, 0, 0, 10), QRect(-1, 0, 5, 5)}) {
        try {
            capture.grabber->grabArea(area);
            ADD_FAILURE() << "no error for " << area.x() << "," << area.y() << " " << area.width() << "x"
                          << area.height();
        } catch (const X11Error& error) {
            EXPECT_EQ(error.code(), X11Error::Code::requestFailed);
        }
    }
}

TEST(X11ScreenGrabberTest, SharedSegmentIsPrivateAndGoneAfterUse)
{
    const XServer server(XServer::Options{.width = 320, .height = 200});
    xcb_connection_t* connection = xcb_connect(server.display().toLocal8Bit().constData(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    int id = -1;
    {
        const SharedImageSegment segment(connection, 4096);
        ASSERT_TRUE(segment.attached());
        id = segment.systemId();
        shmid_ds info{};
        ASSERT_EQ(::shmctl(id, IPC_STAT, &info), 0);
        EXPECT_EQ(info.shm_perm.mode & 0777, 0600u);
        // Already marked for removal while both sides are attached, so nothing can outlive them.
        EXPECT_NE(info.shm_perm.mode & SHM_DEST, 0u);
        EXPECT_EQ(info.shm_nattch, 2u);
    }
    shmid_ds after{};
    EXPECT_EQ(::shmctl(id, IPC_STAT, &after), -1);
    xcb_disconnect(connection);
}

TEST(X11ScreenGrabberTest, GrabsLeaveNoSegmentBehind)
{
    const XServer server(XServer::Options{.width = 320, .height = 200});
    XClient client(server.display());
    const xcb_window_t window = client.createWindow({.geometry = QRect(10, 10, 50, 40)});
    const X11Capture capture = openX11Capture(server.display());
    ASSERT_EQ(segmentsOfThisProcess(), 0);
    capture.grabber->grabArea(QRect(0, 0, 320, 200));
    EXPECT_EQ(segmentsOfThisProcess(), 0);
    ASSERT_TRUE(capture.grabber->grabWindow(window).has_value());
    EXPECT_EQ(segmentsOfThisProcess(), 0);
}

TEST(X11ScreenGrabberTest, WithoutSharedMemoryThePixelsComeByCopy)
{
    // A server without MIT-SHM, as a display on another machine is to this process.
    QProcess xvfb;
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "320x200x24", "-nolisten", "tcp",
                                        "-extension", "MIT-SHM", "+extension", "Composite"});
    ASSERT_TRUE(xvfb.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return xvfb.canReadLine(); }, std::chrono::seconds(20)));
    const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine()).trimmed();
    {
        XClient client(display);
        ASSERT_FALSE(xcb_get_extension_data(client.connection(), &xcb_shm_id)->present);
        const QImage pattern = testPattern(QSize(320, 200), 5);
        client.setRootBackground(pattern);
        const QImage windowPattern = testPattern(QSize(100, 80), 6);
        client.createWindow({.geometry = QRect(20, 20, 100, 80), .content = windowPattern});
        const xcb_window_t covered =
            client.createWindow({.geometry = QRect(150, 50, 100, 80), .content = windowPattern});
        client.raise(client.createWindow(
            {.geometry = QRect(180, 60, 100, 100), .content = solid({100, 100}, Qt::blue)}));

        const X11Capture capture = openX11Capture(display);
        const QRect area(0, 170, 320, 30);
        EXPECT_EQ(firstDifference(capture.grabber->grabArea(area), pattern.copy(area)), QString());
        const std::optional<QImage> window = capture.grabber->grabWindow(covered);
        ASSERT_TRUE(window.has_value());
        EXPECT_EQ(firstDifference(*window, windowPattern), QString());
    }
    xvfb.kill();
    xvfb.waitForFinished();
}

class X11WindowGrabTest : public ::testing::TestWithParam<bool> {};

TEST_P(X11WindowGrabTest, CoveredWindowGivesItsOwnPixels)
{
    const XServer server(XServer::Options{.width = 640, .height = 480});
    std::unique_ptr<WindowManager> manager;
    if (GetParam())
        manager = std::make_unique<WindowManager>(server);
    XClient client(server.display());
    const QImage pattern = testPattern(QSize(200, 150), 9);
    const xcb_window_t covered =
        client.createWindow({.geometry = QRect(100, 80, 200, 150), .content = pattern});
    const xcb_window_t cover = client.createWindow(
        {.geometry = QRect(150, 120, 200, 150), .content = solid(QSize(200, 150), Qt::red)});
    client.raise(cover);

    const X11Capture capture = openX11Capture(server.display());
    // The screen really shows the cover over the window.
    EXPECT_EQ(capture.grabber->grabArea(QRect(200, 200, 1, 1)).pixel(0, 0), qRgb(255, 0, 0));

    const std::optional<QImage> image = capture.grabber->grabWindow(covered);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(firstDifference(*image, pattern), QString());
}

TEST_P(X11WindowGrabTest, WindowThatIsGoneOrHiddenGivesNothing)
{
    const XServer server(XServer::Options{.width = 320, .height = 200});
    std::unique_ptr<WindowManager> manager;
    if (GetParam())
        manager = std::make_unique<WindowManager>(server);
    XClient client(server.display());
    const xcb_window_t hidden = client.createWindow({.geometry = QRect(10, 10, 50, 40)});
    const xcb_window_t closed = client.createWindow({.geometry = QRect(80, 10, 50, 40)});
    const X11Capture capture = openX11Capture(server.display());
    client.unmap(hidden);
    client.destroy(closed);
    EXPECT_FALSE(capture.grabber->grabWindow(hidden).has_value());
    EXPECT_FALSE(capture.grabber->grabWindow(closed).has_value());
    EXPECT_FALSE(capture.grabber->grabWindow(client.root()).has_value());
}

INSTANTIATE_TEST_SUITE_P(WindowManager, X11WindowGrabTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WithOpenbox" : "WithoutWindowManager";
});

TEST(X11CaptureTest, WithoutAnX11DisplayCaptureIsUnavailableAndSaysWhy)
{
    // A display no server runs (a stopped server's number may be taken again by another test meanwhile).
    const QString gone = QStringLiteral(":59999");
    const QByteArray display = qgetenv("DISPLAY");
    // A Wayland session without X11 access has no DISPLAY at all.
    const auto withoutDisplay = [] {
        qunsetenv("DISPLAY");
        return QString();
    };
    for (const auto& target :
         {std::function<QString()>([&] { return gone; }), std::function<QString()>(withoutDisplay)}) {
        const QString name = target();
        try {
            openX11Capture(name);
            ADD_FAILURE() << "connected to " << name.toStdString();
        } catch (const X11Error& error) {
            EXPECT_EQ(error.code(), X11Error::Code::unavailable);
            EXPECT_TRUE(error.message().contains(QStringLiteral("needs an X11 display"))) << error.what();
            EXPECT_TRUE(error.message().contains(QStringLiteral("Wayland"))) << error.what();
        }
    }
    qputenv("DISPLAY", display);
}

} // namespace
} // namespace tessary::test
