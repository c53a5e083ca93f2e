/*
 * Checks that grabs return exactly the pixels another client drew, and that the shared memory
 * behind them is private, reused and given back. The usual course is to start an X server, paint a
 * pattern through XClient, open a capture on the same display and compare with firstDifference.
 * Memory use is read from /proc: segmentsOfThisProcess counts System V segments, and
 * framesMappedBy counts memfd mappings here or in the server. Servers are declared or started
 * first, so that clients and captures close before their server stops.
 */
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
    // Counts the segments this process created, so tests running in other processes do not disturb
    // the result. An unreadable table gives -1, which cannot pass for the 0 the tests expect.
    QFile table(QStringLiteral("/proc/sysvipc/shm"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // Read whole: a file under /proc reports no size, so it is at its end before the first read.
    QList<QByteArray> lines = table.readAll().split('\n');
    lines.removeFirst(); // column names
    int count = 0;
    for (const QByteArray& line : std::as_const(lines)) {
        // The table pads its columns with spaces, and simplified() reduces each run to one so that
        // the creator's pid is at index 4. The empty piece after the last newline has a single
        // column and is skipped by the size check.
        const QList<QByteArray> columns = line.simplified().split(' ');
        // key shmid perms size cpid ...
        if (columns.size() > 4 && columns[4].toLongLong() == ::getpid())
            ++count;
    }
    return count;
}

// Mappings of the grabber's shared frames in a process (this one, or the X server).
int framesMappedBy(const QString& process)
{
    // Linux lists a memfd mapping under the name the memory was created with, so the text searched
    // for has to match the grabber's name for its frames. A frame mapped here and in the server
    // counts once in each.
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    return int(maps.readAll().count("memfd:tessary-grab"));
}

TEST(X11ScreenGrabberTest, GrabsExactlyTheScreensPixelsWithoutThePointer)
{
    const XServer server(XServer::Options{.width = 640, .height = 480});
    XClient client(server.display());
    const QImage pattern = testPattern(QSize(640, 480));
    client.setRootBackground(pattern);
    // The pointer rests inside both grabbed areas.
    xcb_warp_pointer(client.connection(), XCB_WINDOW_NONE, client.root(), 0, 0, 0, 0, 100, 100);
    // The capture has its own connection, and the server keeps order only within one connection.
    // The warp has to be finished before a grab is asked for elsewhere.
    client.sync();

    const X11Capture capture = openX11Capture(server.display());
    const QList<ScreenDisplay> displays = capture.grabber->displays();
    ASSERT_EQ(displays.size(), 1);
    EXPECT_EQ(displays[0].geometry, QRect(0, 0, 640, 480));

    const QImage whole = capture.grabber->grabArea(QRect(0, 0, 640, 480));
    EXPECT_EQ(whole.format(), QImage::Format_RGB32);
    EXPECT_EQ(firstDifference(whole, pattern), QString());
    // Covers columns 90 to 120 and rows 95 to 111, so a pointer drawn at 100,100 would show as a
    // difference from the pattern.
    const QRect area(90, 95, 31, 17);
    EXPECT_EQ(firstDifference(capture.grabber->grabArea(area), pattern.copy(area)), QString());
}

TEST(X11ScreenGrabberTest, AnAreaOutsideTheScreenIsRefused)
{
    const XServer server(XServer::Options{.width = 320, .height = 200});
    const X11Capture capture = openX11Capture(server.display());
    // The first area ends at column 340 of a screen 320 wide, the second has no width, and the
    // third starts left of the screen.
    for (const QRect& area : {QRect(300, 0, 40, 10), QRect(0, 0, 0, 10), QRect(-1, 0, 5, 5)}) {
        try {
            capture.grabber->grabArea(area);
            // Reached only when the grab did not throw.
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
    // Kept outside the block so that the system can be asked about the segment after its owner is
    // destroyed.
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
        // One attachment is this process and the other is the X server.
        EXPECT_EQ(info.shm_nattch, 2u);
    }
    shmid_ds after{};
    // The kernel removes a marked segment at its last detach, so the lookup fails only if the
    // server has let go as well by the time the destructor returns.
    EXPECT_EQ(::shmctl(id, IPC_STAT, &after), -1);
    // Closed last, because the segment was made on this connection.
    xcb_disconnect(connection);
}

TEST(X11ScreenGrabberTest, GrabsLeaveNoSegmentBehind)
{
    const XServer server(XServer::Options{.width = 320, .height = 200});
    XClient client(server.display());
    const xcb_window_t window = client.createWindow({.geometry = QRect(10, 10, 50, 40)});
    const X11Capture capture = openX11Capture(server.display());
    // Starting from 0 shows that the table can be read and that nothing was there before, so a
    // later count can only come from the grabs.
    ASSERT_EQ(segmentsOfThisProcess(), 0);
    capture.grabber->grabArea(QRect(0, 0, 320, 200));
    EXPECT_EQ(segmentsOfThisProcess(), 0);
    ASSERT_TRUE(capture.grabber->grabWindow(window).has_value());
    EXPECT_EQ(segmentsOfThisProcess(), 0);
}

TEST(X11ScreenGrabberTest, EachGrabHoldsItsOwnPixelsWhileTheMemoryIsReused)
{
    const XServer server(XServer::Options{.width = 320, .height = 200});
    XClient client(server.display());
    const QRect whole(0, 0, 320, 200);
    const QImage first = testPattern(whole.size(), 1);
    const QImage second = testPattern(whole.size(), 2);
    const QImage third = testPattern(whole.size(), 3);
    const X11Capture capture = openX11Capture(server.display());

    client.setRootBackground(first);
    QImage a = capture.grabber->grabArea(whole);
    client.setRootBackground(second);
    // The first image is still held here, so its memory must not be handed out again.
    QImage b = capture.grabber->grabArea(whole);
    // A grab while the earlier image lives writes elsewhere.
    EXPECT_EQ(firstDifference(a, first), QString());
    EXPECT_EQ(firstDifference(b, second), QString());
    // The addresses are noted before the images are released and are only compared later, never
    // read through. constBits() is used because bits() could make a copy and give another address.
    const QList<const uchar*> released{a.constBits(), b.constBits()};
    a = QImage();
    b = QImage();

    client.setRootBackground(third);
    // Both frames are free by now and either may be chosen, so the test accepts both addresses.
    const QImage c = capture.grabber->grabArea(whole);
    EXPECT_EQ(firstDifference(c, third), QString());
    // Memory given back is what the next grab fills.
    EXPECT_TRUE(released.contains(c.constBits()));
}

TEST(X11ScreenGrabberTest, GrabsOfChangingSizesEachGetTheirSizeAndPixels)
{
    const XServer server(XServer::Options{.width = 640, .height = 480});
    XClient client(server.display());
    const QImage pattern = testPattern(QSize(640, 480), 4);
    client.setRootBackground(pattern);
    const X11Capture capture = openX11Capture(server.display());
    // Growing past the kept memory, shrinking inside it with a narrower row, and growing back.
    const QRect areas[] = {QRect(5, 7, 64, 48), QRect(0, 0, 640, 480), QRect(101, 33, 301, 97),
                           QRect(0, 0, 2, 480), QRect(0, 0, 640, 480), QRect(639, 479, 1, 1)};
    // Images 0, 2 and 4 are kept, while the others release their memory at the end of their turn.
    // The null images hold the places, so that kept[i] still belongs to areas[i].
    QList<QImage> kept;
    // At four bytes a pixel the areas need 12288, 1228800, 116788, 3840, 1228800 and 4 bytes in
    // turn.
    for (const QRect& area : areas) {
        const QImage image = capture.grabber->grabArea(area);
        EXPECT_EQ(image.size(), area.size());
        EXPECT_EQ(firstDifference(image, pattern.copy(area)), QString())
            << area.x() << "," << area.y() << " " << area.width() << "x" << area.height();
        // Every other image stays alive through the following grabs.
        if (kept.size() % 2 == 0)
            kept.append(image);
        else
            kept.append(QImage());
    }
    // Compared again after the last grab, to show that no later grab wrote into an image still
    // held.
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (!kept[i].isNull()) {
            EXPECT_EQ(firstDifference(kept[i], pattern.copy(areas[i])), QString()) << "image " << i;
        }
    }
}

TEST(X11ScreenGrabberTest, SharedMemoryIsReleasedOnBothSidesWithTheLastImage)
{
    const XServer server(XServer::Options{.width = 320, .height = 200});
    XClient client(server.display());
    const QImage pattern = testPattern(QSize(320, 200), 8);
    client.setRootBackground(pattern);
    const QString self = QStringLiteral("self");
    const QString xserver = QString::number(server.pid());
    // The server lets go when it has read the detach, on the grabber's own connection.
    const auto serverMaps = [&](int frames) {
        // Polls, because the server drops its mapping some time after this process has dropped its
        // own.
        return waitUntil([&] { return framesMappedBy(xserver) == frames; }, std::chrono::seconds(20));
    };
    ASSERT_EQ(framesMappedBy(xserver), 0);
    const QRect whole(0, 0, 320, 200);
    // Declared outside the block so that the image outlives the grabber that made it.
    QImage a;
    {
        const X11Capture capture = openX11Capture(server.display());
        a = capture.grabber->grabArea(whole);
        QImage b = capture.grabber->grabArea(whole);
        EXPECT_EQ(framesMappedBy(self), 2);
        // No waiting is needed here: the server must have mapped a frame before it could write
        // pixels into it.
        EXPECT_EQ(framesMappedBy(xserver), 2);
        // Given back, one frame is kept for the next grab.
        b = QImage();
        // This grab takes the frame that b gave back, and its image dies at the end of the
        // statement. The count stays at 2: the frame of a and the one kept.
        EXPECT_EQ(capture.grabber->grabArea(whole).size(), whole.size());
        EXPECT_EQ(framesMappedBy(self), 2);
        // A second frame given back goes.
        a = QImage();
        // One idle frame is already kept, so the frame of a is unmapped at once.
        EXPECT_EQ(framesMappedBy(self), 1);
        EXPECT_TRUE(serverMaps(1)) << framesMappedBy(xserver);
        // The kept frame is handed out again, so the count stays at 1.
        a = capture.grabber->grabArea(whole);
        EXPECT_EQ(framesMappedBy(self), 1);
    }
    // Without its grabber only the living image's frame is left, and that image is whole.
    EXPECT_EQ(framesMappedBy(self), 1);
    EXPECT_EQ(firstDifference(a, pattern), QString());
    a = QImage();
    EXPECT_EQ(framesMappedBy(self), 0);
    EXPECT_TRUE(serverMaps(0)) << framesMappedBy(xserver);
}

TEST(X11ScreenGrabberTest, WithoutSharedMemoryThePixelsComeByCopy)
{
    // A server without MIT-SHM, as a display on another machine is to this process.
    QProcess xvfb;
    // With -displayfd the server picks a free display number and writes it to the given
    // descriptor, here standard output, once it accepts connections. Reading that line therefore
    // also tells that it is ready.
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "320x200x24", "-nolisten", "tcp",
                                        "-extension", "MIT-SHM", "+extension", "Composite"});
    ASSERT_TRUE(xvfb.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return xvfb.canReadLine(); }, std::chrono::seconds(20)));
    const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb.readLine()).trimmed();
    {
        XClient client(display);
        // Without this check the test could pass through shared memory and say nothing about
        // copying.
        ASSERT_FALSE(xcb_get_extension_data(client.connection(), &xcb_shm_id)->present);
        const QImage pattern = testPattern(QSize(320, 200), 5);
        client.setRootBackground(pattern);
        const QImage windowPattern = testPattern(QSize(100, 80), 6);
        client.createWindow({.geometry = QRect(20, 20, 100, 80), .content = windowPattern});
        const xcb_window_t covered =
            client.createWindow({.geometry = QRect(150, 50, 100, 80), .content = windowPattern});
        // The blue window hides columns 180 to 249 and rows 60 to 129 of the covered one.
        client.raise(client.createWindow(
            {.geometry = QRect(180, 60, 100, 100), .content = solid({100, 100}, Qt::blue)}));

        const X11Capture capture = openX11Capture(display);
        // The lowest window ends at row 159, so rows 170 to 199 show only the root's pattern.
        const QRect area(0, 170, 320, 30);
        EXPECT_EQ(firstDifference(capture.grabber->grabArea(area), pattern.copy(area)), QString());
        const std::optional<QImage> window = capture.grabber->grabWindow(covered);
        ASSERT_TRUE(window.has_value());
        EXPECT_EQ(firstDifference(*window, windowPattern), QString());
    }
    xvfb.kill();
    xvfb.waitForFinished();
}

TEST(X11ScreenGrabberTest, ADisplayReachedOverTcpIsGrabbedWithoutPassingMemory)
{
    // As a display on another machine is reached: the server refuses memory by descriptor, which cannot
    // cross TCP, and then a segment of its own, which it cannot check the owner of.
    QProcess xvfb;
    // X servers commonly refuse TCP unless asked, hence -listen tcp.
    xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "320x200x24", "-listen", "tcp"});
    ASSERT_TRUE(xvfb.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return xvfb.canReadLine(); }, std::chrono::seconds(20)));
    const QString number = QString::fromLatin1(xvfb.readLine()).trimmed();
    {
        XClient client(QStringLiteral(":") + number);
        const QImage pattern = testPattern(QSize(320, 200), 11);
        client.setRootBackground(pattern);
        // The client above draws over the local socket; only the capture goes through TCP.
        const X11Capture capture = openX11Capture(QStringLiteral("127.0.0.1:") + number);
        const QRect areas[] = {QRect(0, 0, 320, 200), QRect(7, 9, 100, 50)};
        for (const QRect& area : areas)
            EXPECT_EQ(firstDifference(capture.grabber->grabArea(area), pattern.copy(area)), QString());
        // A grabber using passed memory would still keep one frame for its next grab, so 0 shows
        // that the pixels came another way.
        EXPECT_EQ(framesMappedBy(QStringLiteral("self")), 0);
    }
    xvfb.kill();
    xvfb.waitForFinished();
}

// The parameter says whether a window manager runs. With one, a client window sits inside a frame
// and is no longer a direct child of the root.
class X11WindowGrabTest : public ::testing::TestWithParam<bool> {};

TEST_P(X11WindowGrabTest, CoveredWindowGivesItsOwnPixels)
{
    const XServer server(XServer::Options{.width = 640, .height = 480});
    std::unique_ptr<WindowManager> manager;
    // Started before the windows are created, so that they are framed from the start, and declared
    // after the server, so that it ends first.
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
    // The comparison includes the size, so a frame or title bar in the grab would fail it too.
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
    // Both windows change after the capture was opened, so the grabber has to notice at the time
    // of the grab. The result is an empty optional and not an exception.
    client.unmap(hidden);
    client.destroy(closed);
    EXPECT_FALSE(capture.grabber->grabWindow(hidden).has_value());
    EXPECT_FALSE(capture.grabber->grabWindow(closed).has_value());
    EXPECT_FALSE(capture.grabber->grabWindow(client.root()).has_value());
}

// Runs each test once with false and once with true, and the function turns the value into a
// readable ending for the test's name.
INSTANTIATE_TEST_SUITE_P(WindowManager, X11WindowGrabTest, ::testing::Bool(), [](const auto& info) {
    return info.param ? "WithOpenbox" : "WithoutWindowManager";
});

TEST(X11CaptureTest, WithoutAnX11DisplayCaptureIsUnavailableAndSaysWhy)
{
    // A display no server runs (a stopped server's number may be taken again by another test meanwhile).
    const QString gone = QStringLiteral(":59999");
    // The environment belongs to the whole process, so the value is put back at the end for the
    // tests that follow.
    const QByteArray display = qgetenv("DISPLAY");
    // A Wayland session without X11 access has no DISPLAY at all.
    const auto withoutDisplay = [] {
        qunsetenv("DISPLAY");
        return QString();
    };
    // The targets are functions and not strings, so that DISPLAY is removed only when the second
    // one has its turn.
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
