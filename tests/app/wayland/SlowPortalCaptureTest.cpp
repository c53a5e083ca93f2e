/*
 * Runs two display captures against a fake portal on a private bus, the second asked for while the
 * first still waits. SetUp ties the pieces together: the fake portal is told to answer with the
 * file URL of a one-colour picture, and the grabber talks to it over a named connection to the
 * same bus. The test then follows both callbacks and a fast timer on one event loop. It shows that
 * the loop keeps turning during the wait, that the first request ends empty and that the second
 * delivers the picture.
 */
#include "app/capture/CaptureService.h"
#include "core/image/ImageCodec.h"
#include "platform/portal/PortalScreenGrabber.h"
#include "platform/portal/WaylandWindowList.h"
#include "support/EventLoop.h"
#include "support/FakeScreenshotPortal.h"
#include "support/TemporaryFolder.h"
#include "support/WaylandSession.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

using namespace tessary;
using namespace tessary::test;

namespace {

using CaptureOutcome = std::optional<Outcome<std::optional<CaptureService::Result>>>;

// The capture service against a desktop whose portal takes seconds to answer each screenshot.
class SlowPortalCaptureTest : public ::testing::Test {
protected:
    // Long enough to tell a blocked loop from a busy one: a grab that held the main thread would
    // leave a timer gap of about 3000 ms, twice the limit the test allows.
    static constexpr auto kAnswerDelay = std::chrono::milliseconds(3000);
    const QColor colour{0x20, 0xa0, 0x50};
    RestrictedBus bus;
    TemporaryFolder folder;
    // Initialised from folder, so folder has to stay declared above it.
    QString file = folder.file(QStringLiteral("shot.png"));
    std::unique_ptr<FakeScreenshotPortal> portal;
    std::unique_ptr<PortalScreenGrabber> screen;
    WaylandWindowList windows;

    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty());
        const QScreen* output = QGuiApplication::primaryScreen();
        ASSERT_NE(output, nullptr);
        // The picture is sized in device pixels: the screen's logical size times its scale, so
        // 1920 × 1080 at scale 2 gives 3840 × 2160.
        QImage picture(output->geometry().size() * output->devicePixelRatio(), QImage::Format_RGB32);
        picture.fill(colour);
        portal = std::make_unique<FakeScreenshotPortal>(
            bus.address(), FakeScreenshotPortal::Behaviour{
                               .code = 0u,
                               .results = {{QStringLiteral("uri"), QUrl::fromLocalFile(file).toString()}},
                               .delay = kAnswerDelay,
                               .picture = picture,
                               .pictureFile = file,
                           });
        // Both timeouts lie well above kAnswerDelay, so the slow answer counts as a late success
        // and not as a timeout. The connection name is the one TearDown disconnects.
        screen = std::make_unique<PortalScreenGrabber>(
            QDBusConnection::connectToBus(bus.address(), QStringLiteral("slow")),
            [](QByteArrayView bytes) { return ImageCodec::decode(bytes); },
            PortalScreenshot::Timeouts{.call = std::chrono::seconds(10),
                                       .response = std::chrono::seconds(30)});
    }

    void TearDown() override
    {
        // The grabber goes before the portal it calls, and the named connection is closed last,
        // once neither object is there to use it.
        screen.reset();
        portal.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("slow"));
    }
};

TEST_F(SlowPortalCaptureTest, TheMainThreadKeepsTurningWhileAGrabWaitsAndALaterRequestTakesOver)
{
    CaptureService service(*screen, windows);
    // The longest time between two turns of a timer that asks to run every 10 ms.
    QElapsedTimer sinceTick;
    qint64 longestGap = 0;
    QTimer ticker;
    ticker.setInterval(10);
    // restart() returns the milliseconds since the previous tick and starts counting anew, so each
    // tick measures one gap and the maximum keeps the worst.
    QObject::connect(&ticker, &QTimer::timeout,
                     [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
    CaptureOutcome first;
    CaptureOutcome second;
    sinceTick.start();
    ticker.start();
    service.capture(CaptureService::Mode::display, false, {}, [&](auto outcome) { first.emplace(outcome); });
    // A second request while the first grab still waits for the desktop.
    QTimer::singleShot(500, [&] {
        service.capture(CaptureService::Mode::display, false, {},
                        [&](auto outcome) { second.emplace(outcome); });
    });
    ASSERT_TRUE(waitUntil([&] { return first.has_value(); }));
    // The superseded request is answered ahead of the newer one, with a success that holds no
    // result: being replaced is not reported as an error.
    EXPECT_FALSE(second.has_value());
    ASSERT_TRUE(first->succeeded());
    EXPECT_FALSE(first->value().has_value()) << "the earlier request is answered with nothing";

    ASSERT_TRUE(waitUntil([&] { return second.has_value(); }));
    ticker.stop();
    // Half of 3000 ms is 1500 ms, which leaves room for a slow machine yet fails if the thread sat
    // through the whole delay.
    EXPECT_LT(longestGap, kAnswerDelay.count() / 2);
    ASSERT_TRUE(second->succeeded());
    const std::optional<CaptureService::Result>& result = second->value();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->image.pixel(result->image.width() / 2, result->image.height() / 2), colour.rgb());
    EXPECT_FALSE(result->data.isEmpty());
}

} // namespace
