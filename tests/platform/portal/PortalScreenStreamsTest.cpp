#include "platform/portal/PortalScreenStreams.h"

#include "platform/PlatformServices.h"

#include "platform/portal/PortalScreenCast.h"
#include "platform/portal/PortalScreenshot.h"
#include "platform/portal/ScreenCastError.h"
#include "support/WaylandSession.h"

#include <QDBusMessage>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <unistd.h>

namespace tessary {
namespace {

using test::WaylandSession;
using namespace std::chrono_literals;

// What a stream delivered, gathered from its thread.
class Delivered {
public:
    ScreenFrameHandler frames()
    {
        return [this](const QImage& frame, std::chrono::nanoseconds) {
            std::lock_guard lock(m_mutex);
            ++m_count;
            // The handler's image shows the stream's buffer only during the call.
            m_last = frame.copy();
            m_changed.notify_all();
        };
    }
    StreamErrorHandler errors()
    {
        return [this](const QString& message) {
            std::lock_guard lock(m_mutex);
            m_errors.append(message);
            m_changed.notify_all();
        };
    }

    // The newest frame once count frames came; null when none came within a minute (a portal or PipeWire
    // that never delivers; a loaded machine delivers in far less).
    QImage waitForFrames(int count)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 60s, [&] { return m_count >= count; });
        return m_count >= count ? m_last : QImage();
    }
    QStringList waitForError()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 60s, [&] { return !m_errors.isEmpty(); });
        return m_errors;
    }
    QStringList errorsNow()
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count = 0;
    QImage m_last;
    QStringList m_errors;
};

// The tests' screen-cast backend shares a 1920 × 1080 display whose pixels tell where they are.
QRgb sharedPixel(int x, int y)
{
    return qRgb(x * 255 / 1919, y * 255 / 1079, 0x80);
}

// Whether the portal still has the session object at path.
bool sessionExists(const QString& path)
{
    QDBusMessage get = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"), path,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.portal.Session") << QStringLiteral("version");
    return PortalScreenshot::sessionConnection().call(get, QDBus::Block, 25000).type() ==
           QDBusMessage::ReplyMessage;
}

class PortalScreenStreamsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = WaylandSession::shared();
        ASSERT_NE(session, nullptr) << "this executable runs on the shared Wayland session";
    }

    WaylandSession* session = nullptr;
};

TEST_F(PortalScreenStreamsTest, ADisplayComesWholeAndAnAreaIsCutFromIt)
{
    // The session's own: the portal's shares read from PipeWire.
    PlatformServices services;
    ScreenStreams& streams = services.screenStreams();

    Delivered whole;
    {
        const std::unique_ptr<ScreenStream> stream = streams.start(
            ScreenStreamSettings{.area = QRect(0, 0, 1920, 1080)}, whole.frames(), whole.errors());
        const QImage last = whole.waitForFrames(3);
        ASSERT_EQ(last.size(), QSize(1920, 1080));
        EXPECT_EQ(last.pixel(0, 0) | 0xff000000u, sharedPixel(0, 0));
        EXPECT_EQ(last.pixel(1919, 1079) | 0xff000000u, sharedPixel(1919, 1079));
    }
    EXPECT_TRUE(whole.errorsNow().isEmpty()) << whole.errorsNow().join('\n').toStdString();

    // The area's corners are the display's pixels there.
    Delivered area;
    {
        const std::unique_ptr<ScreenStream> stream = streams.start(
            ScreenStreamSettings{.area = QRect(250, 150, 640, 360)}, area.frames(), area.errors());
        const QImage last = area.waitForFrames(3);
        ASSERT_EQ(last.size(), QSize(640, 360));
        EXPECT_EQ(last.pixel(0, 0) | 0xff000000u, sharedPixel(250, 150));
        EXPECT_EQ(last.pixel(639, 359) | 0xff000000u, sharedPixel(889, 509));
    }
    EXPECT_TRUE(area.errorsNow().isEmpty()) << area.errorsNow().join('\n').toStdString();
}

TEST_F(PortalScreenStreamsTest, TheDesktopEndingTheShareEndsTheStreamAsAVanishedDisplay)
{
    PlatformServices services;
    ScreenStreams& streams = services.screenStreams();
    Delivered delivered;
    const std::unique_ptr<ScreenStream> stream = streams.start(
        ScreenStreamSettings{.area = QRect(0, 0, 1920, 1080)}, delivered.frames(), delivered.errors());
    ASSERT_FALSE(delivered.waitForFrames(1).isNull());

    session->endScreenCasts();
    // Told once, however many ways the end shows.
    EXPECT_EQ(delivered.waitForError(), QStringList{QString::fromLatin1(kSharedDisplayGoneReason)});
}

TEST_F(PortalScreenStreamsTest, ASessionIsClosedWhenItsStreamGoesAndASecondShareNeedsNoNewChoice)
{
    PortalScreenCast first(PortalScreenshot::sessionConnection());
    const PortalScreenCast::Started started = first.start({.type = PortalScreenCast::SourceType::monitor});
    ASSERT_EQ(started.streams.size(), 1u);
    EXPECT_EQ(started.streams[0].size, QSize(1920, 1080));
    EXPECT_EQ(started.streams[0].position, QPoint(0, 0));
    // Kept while the program runs.
    ASSERT_FALSE(started.restoreToken.isEmpty());

    // The remote reaches no child process.
    const int remote = first.openPipeWireRemote();
    ASSERT_GE(remote, 0);
    EXPECT_NE(::fcntl(remote, F_GETFD) & FD_CLOEXEC, 0);
    ::close(remote);

    const QString path = first.sessionPath();
    ASSERT_TRUE(sessionExists(path));
    first.close();
    EXPECT_FALSE(sessionExists(path));

    QString secondPath;
    {
        PortalScreenCast second(PortalScreenshot::sessionConnection());
        const PortalScreenCast::Started again = second.start(
            {.type = PortalScreenCast::SourceType::monitor, .restoreToken = started.restoreToken});
        ASSERT_EQ(again.streams.size(), 1u);
        // Still kept for the next one.
        EXPECT_FALSE(again.restoreToken.isEmpty());
        secondPath = second.sessionPath();
        ASSERT_TRUE(sessionExists(secondPath));
    }
    // Gone with its owner too.
    EXPECT_FALSE(sessionExists(secondPath));
}

} // namespace
} // namespace tessary
